// What the window does with the purchase chrome's own buttons: a tap on a
// header mark explains it in an alert of the game's style, and the alerts'
// support button opens the support mail (as the page's "support_mail:"
// does, with the refused purchases' order ids).
#pragma once

#include <string>

#include "engine/Engine.h"
#include "platform/gtk/GameAlerts.h"

namespace app {

// Whether `object` is one of the header's marks ("PendingMark", "RefusedMark").
bool isPurchaseMark(const std::string& object);
// Shows what the mark `object` means (only traces it when `recordOnly`);
// false when it is not shown.
bool explainMark(engine::Engine& e, const std::string& object, platform::gtk::GameAlerts& alerts, bool recordOnly);
// Opens the support mail.
void openSupportMail(engine::Engine& e);

}  // namespace app
