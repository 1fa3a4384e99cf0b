// Reads what the native chrome shows from the main scene's widgets, and
// passes the window's pointer events and canvas scale back to the scene.
#pragma once

#include <string>

#include "engine/Engine.h"
#include "platform/gtk/ChromeModel.h"
#include "platform/gtk/DesktopWindow.h"

namespace app {

void readChrome(engine::Engine& e, platform::gtk::ChromeModel& out, bool retrying = false);
void deliverPointer(engine::Engine& e, const std::string& object, platform::gtk::PointerEvent event);
void applyCanvasScale(engine::Engine& e, double scale);
// The address the page host last loaded, while it keeps its view hidden
// after a failed load; empty while the view shows (or there is none).
std::string hiddenPageAddress(engine::Engine& e);
// Loads `address` again through the page host, as a footer button would.
void loadPageAgain(engine::Engine& e, const std::string& address);

}  // namespace app
