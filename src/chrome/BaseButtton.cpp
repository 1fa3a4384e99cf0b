/*
 * Passes a button click on to its subscribers; the id that Subscribe returns is what Unsubscribe
 * takes.
 */
#include "chrome/BaseButtton.h"

#include <string>

#include "engine/Log.h"

int BaseButtton::Subscribe(Listener listener) { return onClickListener.add(std::move(listener)); }

void BaseButtton::Unsubscribe(int id) { onClickListener.remove(id); }

void BaseButtton::OnClickBaseButton() {
    engine::logInfo(objectName() + " onClickListener");
    onClickListener.notify();
}
