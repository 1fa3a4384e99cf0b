// The store's purchase dialog in the desktop window: drawn in the game's
// style, Buy and Cancel answer it, and closing the window is a cancel that
// reaches the store's listener as "purchase failed".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Pixels.h"
#include "app/desktop/DesktopPurchaseScreen.h"
#include "engine/Engine.h"
#include "platform/gtk/DesktopWindow.h"
#include "platform/gtk/PurchaseDialog.h"
#include "platform/sandbox_store/SandboxFiles.h"
#include "platform/sandbox_store/SandboxStore.h"
#include "support/TempDir.h"

namespace {

class PurchaseDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.log().setStderr(false);
        window_ = std::make_unique<platform::gtk::DesktopWindow>(engine_, platform::gtk::DesktopWindowConfig{});
        window_->show();
        window_->runFor(0.1);
    }
    int goldInTheMiddle() { return e2e::goldInTheMiddle(*window_, (dir_.path() / "shot.png").string()); }
    void closeWindow() {
        gtk_window_close(window_->window());
        for (int i = 0; i < 50 && !window_->closed(); ++i) gtk_main_iteration_do(FALSE);
        ASSERT_TRUE(window_->closed());
        window_.reset();
    }

    testsupport::TempDir dir_;
    engine::Engine engine_;
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
};

TEST_F(PurchaseDialogTest, BuyAndCancelAnswerOnceAndTheDialogIsPartOfTheWindow) {
    platform::gtk::PurchaseDialog dialog(window_->overlay());
    std::vector<int> answers;
    const int goldBefore = goldInTheMiddle();
    dialog.show("サービスポイント 500", "¥600", [&](bool buy) { answers.push_back(buy); });
    window_->runFor(0.2);
    EXPECT_TRUE(dialog.showing());
    EXPECT_EQ(dialog.title(), "サービスポイント 500");
    EXPECT_GT(goldInTheMiddle(), goldBefore + 200) << "its gold frame shows in the screenshot";
    EXPECT_TRUE(dialog.press(true));
    EXPECT_FALSE(dialog.press(true));
    EXPECT_FALSE(dialog.showing());

    dialog.show("a", "¥1", [&](bool buy) { answers.push_back(buy); });
    dialog.show("b", "¥2", [&](bool buy) { answers.push_back(10 + buy); });  // replaces the first: a cancel
    EXPECT_TRUE(dialog.press(false));
    EXPECT_EQ(answers, (std::vector<int>{1, 0, 10}));

    // The back key cancels it and goes no further.
    dialog.show("c", "¥3", [&](bool buy) { answers.push_back(20 + buy); });
    auto sendEscape = [&](GdkEventType type) {
        GdkEvent* key = gdk_event_new(type);
        key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_->window()))));
        key->key.keyval = GDK_KEY_Escape;
        gtk_main_do_event(key);
        gdk_event_free(key);
    };
    sendEscape(GDK_KEY_PRESS);
    EXPECT_FALSE(dialog.showing());
    EXPECT_FALSE(engine_.input().getKey(engine::Key::Escape)) << "the page got no back key press";
    sendEscape(GDK_KEY_RELEASE);
    sendEscape(GDK_KEY_PRESS);
    EXPECT_TRUE(engine_.input().getKey(engine::Key::Escape)) << "with the dialog gone the key is the back key again";
    sendEscape(GDK_KEY_RELEASE);
    EXPECT_EQ(answers.back(), 20);
    window_->runFor(0.1);
    EXPECT_EQ(goldInTheMiddle(), goldBefore);
}

// Records the purchase events.
struct Events : engine::StoreListener {
    std::vector<std::string> seen;
    void billingSupported() override {}
    void billingNotSupported(const std::string&) override {}
    void queryInventorySucceeded(const std::vector<engine::StorePurchase>&,
                                 const std::vector<engine::StoreProduct>&) override {}
    void queryInventoryFailed(const std::string&) override {}
    void purchaseCompleteAwaitingVerification(const std::string&, const std::string&) override {}
    void purchaseSucceeded(const engine::StorePurchase& p) override { seen.push_back("succeeded " + p.productId); }
    void purchaseFailed(const std::string&, int code) override { seen.push_back("failed " + std::to_string(code)); }
    void consumePurchaseSucceeded(const engine::StorePurchase&) override {}
    void consumePurchaseFailed(const std::string&) override {}
};

TEST_F(PurchaseDialogTest, ClosingTheWindowCancelsThePurchaseOnTheScreen) {
    namespace store = platform::sandbox_store;
    store::SandboxStore s(engine_,
                          {dir_.path() / "store", store::sandboxFile({}, "store/store-private-key.pem"),
                           store::sandboxFile({}, "products.json"), "com.example.quorvel"},
                          app::makeDesktopPurchaseScreen(*window_));
    Events events;
    s.setListener(&events);
    std::string key;
    std::ifstream(store::sandboxFile({}, "store/store-public-key.txt")) >> key;
    s.init(key);
    s.setAutoVerifySignatures(true);
    s.purchaseProduct("quorvel.sp.100", "payload");
    window_->runFor(0.2);
    EXPECT_TRUE(events.seen.empty()) << "the store waits for the player";
    EXPECT_GT(goldInTheMiddle(), 200);

    closeWindow();
    engine_.dispatchEvents();
    EXPECT_EQ(events.seen, std::vector<std::string>{"failed 1"});
    EXPECT_TRUE(s.ownedPurchases().empty()) << "nothing was charged";
}

}  // namespace
