// The chrome from the keyboard, in the window itself: the footer's buttons
// take the focus (F6, arrows), are pressed by Enter and Alt+digit as a tap
// presses them, say what they are to the accessibility toolkit, and give up
// while the busy layer shows; alerts and the purchase sheet hold the keys and
// give the focus back. Keys are GDK key events handed to the window, as the
// X server's would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "platform/gtk/DesktopWindow.h"
#include "platform/gtk/PurchaseDialog.h"

namespace {

using platform::gtk::ChromeModel;
using platform::gtk::PointerEvent;

class ChromeKeys : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.log().setStderr(false);
        window_ = std::make_unique<platform::gtk::DesktopWindow>(engine_, platform::gtk::DesktopWindowConfig{});
        window_->setChromeSource([this](ChromeModel& m) {
            m = model_;
            m.scale = 0.6f;
        });
        window_->setPointerHandler([this](const std::string& object, PointerEvent e) {
            const char* kind = e == PointerEvent::Press     ? "press"
                               : e == PointerEvent::Release ? "release"
                               : e == PointerEvent::Click   ? "click"
                                                            : "double";
            taps_.push_back(object + " " + kind);
        });
        const char* objects[] = {"MyPageButton", "QuestButton", "CharacterButton",
                                 "GuildButton",  "ShopButton",  "OhterButton"};
        model_.header.panel.present = model_.footer.panel.present = model_.news.panel.present = true;
        for (std::size_t i = 0; i < 6; ++i) model_.footer.buttons[i].object = objects[i];
        model_.footer.buttons[2].highlighted = true;
        model_.header.gold = "12,800";
        model_.news.text = "お知らせ";
        window_->show();
        window_->runFor(0.3);
        // As where the page has it: nothing of the chrome focused.
        gtk_window_set_focus(window_->window(), nullptr);
    }
    void TearDown() override { window_.reset(); }

    void key(guint keyval, GdkModifierType state = GdkModifierType(0)) {
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* e = gdk_event_new(type);
            e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_->window()))));
            e->key.keyval = keyval;
            e->key.state = state;
            e->key.time = ++time_;
            // The keyboard's key for it, as the X server sends (GTK's key
            // bindings look keys up by it).
            GdkKeymapKey* keys = nullptr;
            gint n = 0;
            if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                                  &n) &&
                n > 0) {
                e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
                e->key.group = static_cast<guint8>(keys[0].group);
            }
            g_free(keys);
            gtk_main_do_event(e);
            gdk_event_free(e);
        }
        // A button's activation by a key ends after a short visual press.
        window_->runFor(0.3);
    }
    GtkWidget* focus() const { return gtk_window_get_focus(window_->window()); }
    std::string focusName() const { return focus() != nullptr ? gtk_widget_get_name(focus()) : "(none)"; }
    bool state(std::size_t button, AtkStateType s) {
        AtkStateSet* set = atk_object_ref_state_set(gtk_widget_get_accessible(window_->chromeAccess().button(button)));
        const bool on = atk_state_set_contains_state(set, s);
        g_object_unref(set);
        return on;
    }

    engine::Engine engine_;
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
    ChromeModel model_;
    std::vector<std::string> taps_;
    guint32 time_ = 1000;
};

TEST_F(ChromeKeys, TheFooterIsReachedMovedAlongAndPressedFromTheKeyboard) {
    // Named by their pages, the lit one selected, all enabled.
    const char* names[] = {"マイページ", "クエスト", "キャラクター", "ギルド", "ショップ", "その他"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(window_->chromeAccess().button(i))), names[i]);
        EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(window_->chromeAccess().button(i))),
                  ATK_ROLE_PUSH_BUTTON);
        EXPECT_EQ(state(i, ATK_STATE_SELECTED), i == 2) << i;
        EXPECT_TRUE(state(i, ATK_STATE_ENABLED)) << i;
    }

    // F6 goes to the lit button; the arrows move along the row and wrap.
    key(GDK_KEY_F6);
    EXPECT_EQ(focusName(), "CharacterButton");
    key(GDK_KEY_Right);
    EXPECT_EQ(focusName(), "GuildButton");
    for (int i = 0; i < 4; ++i) key(GDK_KEY_Left);
    EXPECT_EQ(focusName(), "OhterButton");
    key(GDK_KEY_Home);
    EXPECT_EQ(focusName(), "MyPageButton");
    EXPECT_TRUE(taps_.empty()) << "moving the focus pressed nothing";

    // Enter and Space press as a tap: press, release, click.
    key(GDK_KEY_Return);
    EXPECT_EQ(taps_, (std::vector<std::string>{"MyPageButton press", "MyPageButton release", "MyPageButton click"}));
    taps_.clear();
    key(GDK_KEY_End);
    key(GDK_KEY_space);
    EXPECT_EQ(taps_, (std::vector<std::string>{"OhterButton press", "OhterButton release", "OhterButton click"}));
    taps_.clear();
    // Alt and a digit press one wherever the focus is.
    key(GDK_KEY_2, GDK_MOD1_MASK);
    key(GDK_KEY_KP_5, GDK_MOD1_MASK);
    EXPECT_EQ(taps_, (std::vector<std::string>{"QuestButton press", "QuestButton release", "QuestButton click",
                                               "ShopButton press", "ShopButton release", "ShopButton click"}));
    taps_.clear();

    // The lit button moves: the state follows.
    model_.footer.buttons[2].highlighted = false;
    model_.footer.buttons[4].highlighted = true;
    window_->runFrames(2);
    EXPECT_FALSE(state(2, ATK_STATE_SELECTED));
    EXPECT_TRUE(state(4, ATK_STATE_SELECTED));

    // While the busy layer shows the buttons are disabled and no key presses them.
    model_.purchase.busy = "通信中…";
    window_->runFrames(2);
    EXPECT_FALSE(state(0, ATK_STATE_ENABLED));
    key(GDK_KEY_1, GDK_MOD1_MASK);
    key(GDK_KEY_F6);
    key(GDK_KEY_Return);
    EXPECT_TRUE(taps_.empty());
    model_.purchase.busy.clear();
    window_->runFrames(2);
    EXPECT_TRUE(state(0, ATK_STATE_ENABLED));
    key(GDK_KEY_1, GDK_MOD1_MASK);
    EXPECT_EQ(taps_.size(), 3u);

    // A footer moved away (the menu hidden) takes no focus.
    taps_.clear();
    model_.footer.panel.offsetY = -1000;
    window_->runFrames(2);
    key(GDK_KEY_F6);
    EXPECT_NE(focusName(), "MyPageButton");
    key(GDK_KEY_3, GDK_MOD1_MASK);
    EXPECT_TRUE(taps_.empty());
}

// The visible widgets under `w` of that type.
void shownOfType(GtkWidget* w, GType type, std::vector<GtkWidget*>& out) {
    if (!gtk_widget_get_visible(w)) return;
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) out.push_back(w);
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c != nullptr; c = c->next) shownOfType(GTK_WIDGET(c->data), type, out);
        g_list_free(children);
    }
}

TEST_F(ChromeKeys, TheHeaderValuesThePendingMarkAndTheProgressAreReadable) {
    auto labels = [&] {
        std::vector<GtkWidget*> found;
        shownOfType(GTK_WIDGET(window_->window()), GTK_TYPE_LABEL, found);
        std::vector<std::string> names;
        for (GtkWidget* l : found) names.emplace_back(atk_object_get_name(gtk_widget_get_accessible(l)));
        return names;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    EXPECT_TRUE(has(labels(), "ゴールド 12,800"));
    EXPECT_TRUE(has(labels(), "お知らせ"));
    EXPECT_FALSE(has(labels(), "レベル ")) << "an empty value is not read out";
    EXPECT_FALSE(has(labels(), "反映待ちの購入があります"));
    // The pending mark says what it means while it shows.
    model_.header.pendingMark = true;
    model_.header.level = "12";
    window_->runFrames(2);
    EXPECT_TRUE(has(labels(), "反映待ちの購入があります"));
    EXPECT_TRUE(has(labels(), "レベル 12"));
    // The bars' values.
    model_.header.life = 0.25f;
    window_->runFrames(2);
    std::vector<GtkWidget*> bars;
    shownOfType(GTK_WIDGET(window_->window()), GTK_TYPE_LEVEL_BAR, bars);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(bars[0])), "HP");
    EXPECT_DOUBLE_EQ(gtk_level_bar_get_value(GTK_LEVEL_BAR(bars[0])), 25.0);
    // A header moved away (the menu hidden) is not read.
    model_.header.panel.offsetY = 1000;
    window_->runFrames(2);
    EXPECT_FALSE(has(labels(), "ゴールド 12,800"));

    // The load progress is a progress bar while a page loads.
    std::vector<GtkWidget*> progress;
    window_->setLoadProgress(0.4);
    shownOfType(GTK_WIDGET(window_->window()), GTK_TYPE_PROGRESS_BAR, progress);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress[0])), 0.4);
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(progress[0])), ATK_ROLE_PROGRESS_BAR);
    window_->setLoadProgress(-1);
    progress.clear();
    shownOfType(GTK_WIDGET(window_->window()), GTK_TYPE_PROGRESS_BAR, progress);
    EXPECT_TRUE(progress.empty());
}

TEST_F(ChromeKeys, AnAlertHoldsTheKeysAndGivesTheFocusBack) {
    key(GDK_KEY_F6);
    ASSERT_EQ(focusName(), "CharacterButton");
    int answered = 0;
    window_->alerts().show("購入処理が完了しました。", [&] { ++answered; });
    window_->alerts().show("二つ目", [&] { ++answered; });
    window_->runFor(0.1);
    GtkWidget* ok = focus();
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(GTK_IS_BUTTON(ok));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(ok)), "OK");
    // The alert's panel is an alert named by its text.
    AtkObject* panel = gtk_widget_get_accessible(gtk_widget_get_parent(ok));
    EXPECT_EQ(atk_object_get_role(panel), ATK_ROLE_ALERT);
    EXPECT_STREQ(atk_object_get_name(panel), "購入処理が完了しました。");

    // Tab, arrows and the chrome's keys stay with the alert.
    for (guint k : {GDK_KEY_Tab, GDK_KEY_ISO_Left_Tab, GDK_KEY_Right, GDK_KEY_Down, GDK_KEY_F6}) {
        key(k);
        EXPECT_EQ(focus(), ok) << gdk_keyval_name(k);
    }
    key(GDK_KEY_4, GDK_MOD1_MASK);
    EXPECT_TRUE(taps_.empty());
    // Focus taken away behind its back comes back with the next key.
    gtk_widget_grab_focus(window_->chromeAccess().button(0));
    key(GDK_KEY_a);
    EXPECT_EQ(focus(), ok);
    EXPECT_TRUE(taps_.empty());

    // Enter answers it; the next one holds the keys in turn; after the last
    // the focus is back on the footer button.
    key(GDK_KEY_Return);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(window_->alerts().text(), "二つ目");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(focus())), "OK");
    key(GDK_KEY_Return);
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(focusName(), "CharacterButton");
    EXPECT_TRUE(taps_.empty());
}

TEST_F(ChromeKeys, TheSheetsTabMovesBetweenItsTwoButtonsFromCancelAndGivesTheFocusBack) {
    key(GDK_KEY_F6);
    key(GDK_KEY_Right);
    ASSERT_EQ(focusName(), "GuildButton");
    platform::gtk::PurchaseDialog sheet(window_->overlay(), platform::gtk::SheetLanguage::Japanese);
    std::vector<bool> answers;
    sheet.show({"サービスポイント 500", "¥600", 500, 25}, [&](bool buy) { answers.push_back(buy); });
    window_->runFor(0.1);
    AtkObject* dialog = gtk_widget_get_accessible(gtk_widget_get_parent(gtk_widget_get_parent(sheet.button(true))));
    EXPECT_EQ(atk_object_get_role(dialog), ATK_ROLE_DIALOG);
    EXPECT_STREQ(atk_object_get_name(dialog), "サービスポイント 500");
    // The default is Cancel; Tab and Shift+Tab go between the two and no
    // further (no third stop).
    EXPECT_EQ(focusName(), "CancelButton");
    std::vector<std::string> stops;
    for (guint k : {GDK_KEY_Tab, GDK_KEY_Tab, GDK_KEY_Tab, GDK_KEY_ISO_Left_Tab, GDK_KEY_Down}) {
        key(k);
        stops.push_back(focusName());
    }
    EXPECT_EQ(stops, (std::vector<std::string>{"BuyButton", "CancelButton", "BuyButton", "CancelButton", "BuyButton"}));
    key(GDK_KEY_Escape);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(focusName(), "GuildButton");

    // Enter on the default cancels too.
    sheet.show({"サービスポイント 100", "¥120", 100, 0}, [&](bool buy) { answers.push_back(buy); });
    window_->runFor(0.4);  // past the moment a new sheet ignores presses and Enter
    key(GDK_KEY_Return);
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(focusName(), "GuildButton");
    EXPECT_TRUE(taps_.empty());
}

}  // namespace
