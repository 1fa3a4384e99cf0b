/*
 * Writes a log line, then calls the listener if one is set.
 */
#include "chrome/DoubleClick.h"

#include "engine/Log.h"

void DoubleClick::OnDoubleClick() {
    engine::logInfo("DOUBLE CLICK: ");
    if (doubleClickListener) doubleClickListener();
}
