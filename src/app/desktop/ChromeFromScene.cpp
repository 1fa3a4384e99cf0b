#include "app/desktop/ChromeFromScene.h"

namespace app {

void readChrome(engine::Engine&, platform::gtk::ChromeModel& out) { out = {}; }
void deliverPointer(engine::Engine&, const std::string&, platform::gtk::PointerEvent) {}
void applyCanvasScale(engine::Engine&, double) {}

}  // namespace app
