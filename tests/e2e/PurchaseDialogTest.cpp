// The store's purchase sheet in the desktop window: drawn in the game's
// style with the product's title, points, bonus and price, its buttons in
// the player's language with the buying one gold; Buy and Cancel answer it,
// and closing the window is a cancel that reaches the store's listener as
// "purchase failed".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Pixels.h"
#include "app/desktop/DesktopPurchaseScreen.h"
#include "engine/Engine.h"
#include "platform/gtk/DesktopWindow.h"
#include "platform/gtk/PressHold.h"
#include "platform/gtk/PurchaseDialog.h"
#include "platform/sandbox_store/SandboxFiles.h"
#include "platform/sandbox_store/SandboxStore.h"
#include "support/TempDir.h"

namespace {

// Exercises the store's purchase sheet inside a real GTK window, first by driving PurchaseDialog
// directly and then through a SandboxStore whose purchase screen is built on that window. The
// fixture gives each of its tests a fresh temporary directory, engine and window, and the sheet is
// judged by its answers, its widgets and the pixels of saved screenshots. GTK lays out and draws
// from its main loop, so a test shows a sheet, runs the window briefly and only then looks at it.
// The choice of language from locale strings is checked separately, with no window.
class PurchaseDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.log().setStderr(false);
        window_ = std::make_unique<platform::gtk::DesktopWindow>(engine_, platform::gtk::DesktopWindowConfig{});
        window_->show();
        window_->runFor(0.1);
    }
    // Counts what was last drawn, so run the window after a change before calling this. Each call
    // overwrites the same shot.png, and a screenshot that cannot be saved or read gives -1.
    int goldInTheMiddle() { return e2e::goldInTheMiddle(*window_, (dir_.path() / "shot.png").string()); }
    void closeWindow() {
        gtk_window_close(window_->window());
        // The close request is handled from the main loop, so up to 50 non-blocking iterations
        // give it time to arrive without hanging the test if it never does.
        for (int i = 0; i < 50 && !window_->closed(); ++i) gtk_main_iteration_do(FALSE);
        ASSERT_TRUE(window_->closed());
        window_.reset();
    }

    testsupport::TempDir dir_;
    engine::Engine engine_;
    // Declared after the engine it is built on, so it is destroyed before it.
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
};

TEST_F(PurchaseDialogTest, BuyAndCancelAnswerOnceAndTheDialogIsPartOfTheWindow) {
    platform::gtk::PurchaseDialog dialog(window_->overlay());
    // A bool is stored as 1 or 0, and two later offers add 10 or 20, so the number tells which
    // sheet was answered and how.
    std::vector<int> answers;
    // The window may hold gold of its own, so the sheet is measured against this count.
    const int goldBefore = goldInTheMiddle();
    dialog.show({"サービスポイント 500", "¥600", 500, 25}, [&](bool buy) { answers.push_back(buy); });
    window_->runFor(0.2);
    EXPECT_TRUE(dialog.showing());
    EXPECT_EQ(dialog.title(), "サービスポイント 500");
    EXPECT_GT(goldInTheMiddle(), goldBefore + 200) << "its gold frame shows in the screenshot";
    EXPECT_TRUE(dialog.press(true));
    // The first press closed the sheet, so a second one finds nothing to answer and adds nothing
    // to the list.
    EXPECT_FALSE(dialog.press(true));
    EXPECT_FALSE(dialog.showing());

    dialog.show({"a", "¥1"}, [&](bool buy) { answers.push_back(buy); });
    dialog.show({"b", "¥2"}, [&](bool buy) { answers.push_back(10 + buy); });  // replaces the first: a cancel
    EXPECT_TRUE(dialog.press(false));
    // 1 is the first sheet bought, 0 is "a" cancelled when "b" replaced it, and 10 is "b"
    // cancelled by press(false), 10 + 0.
    EXPECT_EQ(answers, (std::vector<int>{1, 0, 10}));

    // The back key cancels it and goes no further.
    dialog.show({"c", "¥3"}, [&](bool buy) { answers.push_back(20 + buy); });
    auto sendEscape = [&](GdkEventType type) {
        GdkEvent* key = gdk_event_new(type);
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own; without it the live window would lose a reference.
        key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_->window()))));
        key->key.keyval = GDK_KEY_Escape;
        // Dispatches the event at once, so the checks can follow without running the window.
        gtk_main_do_event(key);
        gdk_event_free(key);
    };
    sendEscape(GDK_KEY_PRESS);
    EXPECT_FALSE(dialog.showing());
    EXPECT_FALSE(engine_.input().getKey(engine::Key::Escape)) << "the page got no back key press";
    // The release comes first so that the next Escape is a new press, this time with no sheet to
    // take it.
    sendEscape(GDK_KEY_RELEASE);
    sendEscape(GDK_KEY_PRESS);
    EXPECT_TRUE(engine_.input().getKey(engine::Key::Escape)) << "with the dialog gone the key is the back key again";
    sendEscape(GDK_KEY_RELEASE);
    EXPECT_EQ(answers.back(), 20);
    window_->runFor(0.1);
    // An exact match, without the margin used above: nothing of the sheet may remain drawn.
    EXPECT_EQ(goldInTheMiddle(), goldBefore);
}

// The texts of the labels shown in `w`, in order (buttons' labels too),
// as a reader sees them: without the invisible marks that place the line
// breaks (word joiners, zero-width spaces).
void shownTexts(GtkWidget* w, std::vector<std::string>& out) {
    if (!gtk_widget_get_visible(w)) return;
    if (GTK_IS_LABEL(w)) {
        std::string t = gtk_label_get_text(GTK_LABEL(w));
        for (const std::string mark : {"\u2060", "\u200b"}) {
            for (auto at = t.find(mark); at != std::string::npos; at = t.find(mark)) t.erase(at, mark.size());
        }
        out.push_back(t);
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c != nullptr; c = c->next) shownTexts(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

// The share of a widget's pixels on the screenshot that are the buttons'
// gold (warm, bright), as opposed to the panels' navy.
double goldShare(const e2e::Png& png, GtkWidget* widget) {
    int x = 0, y = 0;
    // Positions are taken from the top-level widget's corner and used directly as pixel positions,
    // so the screenshot must start there at the same scale.
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    int gold = 0, all = 0;
    // Png::at does not check its range, so the loops stop at the picture's edges; pixels cut off
    // count in neither total.
    for (int j = y; j < y + h && j < png.height(); ++j)
        for (int i = x; i < x + w && i < png.width(); ++i) {
            const unsigned c = png.at(i, j);
            const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 255),
                      b = static_cast<int>(c & 255);
            // The frame's gold 0xe4bf62 is 228, 191, 98 and passes: r - b is 130. A grey fails
            // because g is not above b.
            gold += (r > 110 && r >= g && g > b && r - b > 70) ? 1 : 0;
            ++all;
        }
    return all > 0 ? static_cast<double>(gold) / all : 0;
}

// The sheet the store shows offers Pay later between Buy and Cancel; a
// click on it answers once (not a stray click right after the sheet opened,
// like Buy and Cancel), and a sheet without it has no such answer. (The
// hold is set long for the stray click, so a slow machine cannot let it
// through.)
TEST_F(PurchaseDialogTest, PayLaterIsAnAnswerOfItsOwnOnlyWhereOffered) {
    using platform::gtk::PressHold;
    using platform::gtk::SheetAnswer;
    PressHold::setSeconds(60);
    platform::gtk::PurchaseDialog dialog(window_->overlay(), platform::gtk::SheetLanguage::Japanese);
    std::vector<SheetAnswer> answers;
    dialog.showWithPayLater({"サービスポイント 500", "¥600", 500, 25}, [&](SheetAnswer a) { answers.push_back(a); });
    window_->runFor(0.1);
    GtkWidget* later = dialog.payLaterButton();
    ASSERT_NE(later, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(later), "PayLaterButton");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(later)), "あとで支払う");
    gtk_button_clicked(GTK_BUTTON(later));
    EXPECT_TRUE(dialog.showing()) << "a stray click does not answer";
    EXPECT_TRUE(answers.empty());
    PressHold::setSeconds(0.05);
    window_->runFor(0.1);
    gtk_button_clicked(GTK_BUTTON(later));
    PressHold::setSeconds(PressHold::kDefaultSeconds);
    EXPECT_FALSE(dialog.showing());
    EXPECT_EQ(dialog.payLaterButton(), nullptr);
    EXPECT_FALSE(dialog.answer(SheetAnswer::PayLater));

    std::vector<int> bools;
    dialog.show({"a", "¥1"}, [&](bool buy) { bools.push_back(buy); });
    EXPECT_EQ(dialog.payLaterButton(), nullptr);
    EXPECT_FALSE(dialog.answer(SheetAnswer::PayLater)) << "not offered: the sheet stays";
    EXPECT_TRUE(dialog.showing());
    EXPECT_TRUE(dialog.answer(SheetAnswer::Buy));
    EXPECT_EQ(answers, std::vector<SheetAnswer>{SheetAnswer::PayLater});
    EXPECT_EQ(bools, std::vector<int>{1});
}

TEST_F(PurchaseDialogTest, TheSheetShowsWhatThePackGivesInThePlayersLanguage) {
    using platform::gtk::SheetLanguage;
    struct Case {
        SheetLanguage language;
        platform::gtk::PurchaseOffer offer;
        // In the order the widgets are walked. The total is points plus bonus, 500 + 25 = 525, and
        // the title stays as the offer gives it in either language.
        std::vector<std::string> texts;
        const char* shot;
    } cases[] = {
        {SheetLanguage::Japanese,
         {"サービスポイント 500", "¥600", 500, 25},
         {"サービスポイント 500", "500 SP ＋ボーナス 25 SP", "合計 525 SP", "¥600", "購入する", "キャンセル"},
         "purchase-sheet-ja"},
        {SheetLanguage::English,
         {"サービスポイント 1200", "¥1,200", 1200, 100},
         {"サービスポイント 1200", "1,200 SP + 100 bonus SP", "1,300 SP in total", "¥1,200", "Buy", "Cancel"},
         "purchase-sheet-en"},
        // No bonus: no total either.
        {SheetLanguage::Japanese,
         {"サービスポイント 100", "¥120", 100, 0},
         {"サービスポイント 100", "100 SP", "¥120", "購入する", "キャンセル"},
         "purchase-sheet-no-bonus"},
    };
    for (const auto& c : cases) {
        // The language is fixed at construction, so each case has its own dialog, which goes away
        // at the end of the round.
        platform::gtk::PurchaseDialog dialog(window_->overlay(), c.language);
        dialog.show(c.offer, [](bool) {});
        window_->runFor(0.2);
        std::vector<std::string> texts;
        shownTexts(GTK_WIDGET(window_->window()), texts);
        // The labels come from the whole window, so one left over from the previous case would
        // fail this too.
        EXPECT_EQ(texts, c.texts);

        // The buying button is the gold one; the other is the panel's navy
        // with a gold rim.
        const std::string shot = (dir_.path() / (std::string(c.shot) + ".png")).string();
        std::string error;
        ASSERT_TRUE(window_->saveScreenshot(shot, error)) << error;
        // The folder must already exist: nothing creates it here, and a failed copy throws.
        if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0') {
            std::filesystem::copy_file(shot, std::filesystem::path(keep) / (std::string(c.shot) + ".png"),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        const e2e::Png png(shot);
        ASSERT_TRUE(png.ok());
        // The limits lie well apart to leave room for the label on the gold button and the gold
        // rim on the other.
        EXPECT_GT(goldShare(png, dialog.button(true)), 0.6) << c.shot;
        EXPECT_LT(goldShare(png, dialog.button(false)), 0.3) << c.shot;
        EXPECT_STREQ(gtk_widget_get_name(dialog.button(true)), "BuyButton");
        EXPECT_STREQ(gtk_widget_get_name(dialog.button(false)), "CancelButton");
    }
}

TEST(PurchaseSheetLanguage, JapaneseUnlessTheLocaleNamesAnotherLanguage) {
    using platform::gtk::SheetLanguage;
    // The first value that is neither null nor empty decides: "POSIX" in lcAll gives Japanese
    // although lang says en_US. "jv_ID" shows that a leading j is not enough.
    struct Case {
        const char *lcAll, *lcMessages, *lang;
        SheetLanguage wanted;
    } cases[] = {
        {nullptr, nullptr, nullptr, SheetLanguage::Japanese},  // nothing set: the game's own
        {nullptr, nullptr, "ja_JP.UTF-8", SheetLanguage::Japanese},
        {nullptr, nullptr, "ja", SheetLanguage::Japanese},
        {nullptr, nullptr, "en_US.UTF-8", SheetLanguage::English},
        {"", "", "de_DE@euro", SheetLanguage::English},          // empty ones do not count
        {nullptr, nullptr, "C.UTF-8", SheetLanguage::Japanese},  // no language
        {"POSIX", nullptr, "en_US.UTF-8", SheetLanguage::Japanese},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", SheetLanguage::Japanese},       // LC_MESSAGES before LANG
        {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", SheetLanguage::English},  // LC_ALL before both
        {nullptr, nullptr, "jv_ID", SheetLanguage::English},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::gtk::sheetLanguage(c.lcAll, c.lcMessages, c.lang), c.wanted)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// Records the purchase events.
struct Events : engine::StoreListener {
    // Only success and failure are recorded, so an empty list means the purchase has not ended
    // either way.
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

// The window resized while the sheet is open: the sheet keeps its layout at
// the new scale (its width follows the chrome's, as when it opened there).
TEST_F(PurchaseDialogTest, TheSheetKeepsItsLayoutWhenTheWindowIsResized) {
    platform::gtk::PurchaseDialog dialog(window_->overlay());
    dialog.show({"サービスポイント 500", "¥600", 500, 25}, [](bool) {});
    window_->runFor(0.2);
    GtkWidget* panel = gtk_widget_get_parent(gtk_widget_get_parent(dialog.button(true)));
    ASSERT_NE(panel, nullptr);
    const int before = gtk_widget_get_allocated_width(panel);
    EXPECT_NEAR(before, 560 * 0.6, 2);
    gtk_window_resize(window_->window(), 864, 1536);  // twice the size
    for (int i = 0; i < 100 && window_->width() != 864; ++i) window_->runFor(0.05);
    ASSERT_EQ(window_->width(), 864) << "the window was not resized";
    window_->runFor(0.3);
    EXPECT_NEAR(gtk_widget_get_allocated_width(panel), 560 * 1.2, 3);
    EXPECT_TRUE(dialog.showing());
}

TEST_F(PurchaseDialogTest, ClosingTheWindowCancelsThePurchaseOnTheScreen) {
    namespace store = platform::sandbox_store;
    store::SandboxStore s(engine_,
                          {dir_.path() / "store", store::sandboxFile({}, "store/store-private-key.pem"),
                           store::sandboxFile({}, "products.json"), "com.example.quorvel"},
                          app::makeDesktopPurchaseScreen(*window_));
    Events events;
    s.setListener(&events);
    std::string key;
    // Reads up to the first whitespace, so the key must be a single word in its file.
    std::ifstream(store::sandboxFile({}, "store/store-public-key.txt")) >> key;
    s.init(key);
    s.setAutoVerifySignatures(true);
    s.purchaseProduct("quorvel.sp.100", "payload");
    window_->runFor(0.2);
    EXPECT_TRUE(events.seen.empty()) << "the store waits for the player";
    EXPECT_GT(goldInTheMiddle(), 200);

    closeWindow();
    // The window is already destroyed when the engine's events run, so the cancel must reach the
    // listener without it.
    engine_.dispatchEvents();
    // Comparing the whole list also rules out a second failure or a success beside it.
    EXPECT_EQ(events.seen, std::vector<std::string>{"failed 1"});
    EXPECT_TRUE(s.ownedPurchases().empty()) << "nothing was charged";
}

}  // namespace
