// The sandbox store's purchase screen in the desktop window: the game-styled
// purchase dialog; Buy approves, Pay later leaves the purchase pending,
// Cancel or closing the window cancels.
#pragma once

#include <memory>

#include "platform/gtk/DesktopWindow.h"
#include "platform/sandbox_store/PurchaseScreen.h"

namespace app {

// `payLaterSeconds`: when a payment made later arrives by itself (0: only
// when the store's control settles it).
std::unique_ptr<platform::sandbox_store::PurchaseScreen> makeDesktopPurchaseScreen(platform::gtk::DesktopWindow& window,
                                                                                   double payLaterSeconds = 0);

}  // namespace app
