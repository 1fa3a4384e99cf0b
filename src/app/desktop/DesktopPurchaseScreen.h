// The sandbox store's purchase screen in the desktop window: the game-styled
// purchase dialog; Buy approves, Pay later leaves the purchase pending,
// Cancel or closing the window cancels.
#pragma once

#include <memory>

#include "platform/gtk/DesktopWindow.h"
#include "platform/sandbox_store/PurchaseScreen.h"

namespace app {

std::unique_ptr<platform::sandbox_store::PurchaseScreen> makeDesktopPurchaseScreen(
    platform::gtk::DesktopWindow& window);

}  // namespace app
