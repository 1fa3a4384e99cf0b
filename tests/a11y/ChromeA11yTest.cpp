// The desktop client as a screen reader and a keyboard-only player meet it:
// the quorvel program in a window against the sandbox server, its tree read
// through AT-SPI (the session bus and the accessibility registry of this
// test's own environment: ctest runs the program under dbus-run-session and
// xvfb-run), and driven by real X key events (xdotool), never a pointer.
#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ShopHarness.h"
#include "support/Process.h"

namespace {

using namespace shope2e;

constexpr const char* kDone = "購入処理が完了しました。";
constexpr const char* kCanceled = "購入をキャンセルしました。";
const std::vector<std::string> kFooter = {"マイページ", "クエスト", "キャラクター", "ギルド", "ショップ", "その他"};

// One object of the tree as read at one moment.
struct Item {
    AtspiAccessible* object = nullptr;  // a reference of its own
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string name;
    bool focused = false, selected = false, enabled = false, showing = false;
};

std::string text(gchar* s) {
    std::string out = s != nullptr ? s : "";
    g_free(s);
    return out;
}

// The window's objects, read afresh each time (each object's cache cleared
// before it is read; the events that came meanwhile are handled first, so
// none is handled inside a call).
class Snapshot {
public:
    Snapshot() = default;
    // The page (the web view's document) is read only with `intoPage`: while a
    // page waits on its alert() its process answers nothing.
    Snapshot(AtspiAccessible* app, bool intoPage) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        walk(app, intoPage, 0);
    }
    ~Snapshot() { clear(); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(Snapshot&& o) noexcept {
        clear();
        items_ = std::move(o.items_);
        o.items_.clear();
        return *this;
    }

    const std::vector<Item>& items() const { return items_; }
    const Item* find(AtspiRole role, const std::string& name) const {
        for (const Item& i : items_)
            if (i.role == role && i.name == name && i.showing) return &i;
        return nullptr;
    }
    const Item* findPrefix(AtspiRole role, const std::string& prefix) const {
        for (const Item& i : items_)
            if (i.role == role && i.name.rfind(prefix, 0) == 0 && i.showing) return &i;
        return nullptr;
    }
    // The innermost object with the focus (the page's item, not the view
    // and document around it, which report it too).
    const Item* focused() const {
        const Item* last = nullptr;
        for (const Item& i : items_)
            if (i.focused) last = &i;
        return last;
    }
    std::string focusedName() const {
        const Item* f = focused();
        return f != nullptr ? f->name : std::string("(none)");
    }
    bool hasRole(AtspiRole role) const {
        for (const Item& i : items_)
            if (i.role == role && i.showing) return true;
        return false;
    }

private:
    void clear() {
        for (Item& i : items_) g_object_unref(i.object);
        items_.clear();
    }
    void walk(AtspiAccessible* o, bool intoPage, int depth) {
        if (depth > 60) return;
        atspi_accessible_clear_cache(o);
        Item it;
        it.object = ATSPI_ACCESSIBLE(g_object_ref(o));
        it.role = atspi_accessible_get_role(o, nullptr);
        it.name = text(atspi_accessible_get_name(o, nullptr));
        if (AtspiStateSet* s = atspi_accessible_get_state_set(o)) {
            it.focused = atspi_state_set_contains(s, ATSPI_STATE_FOCUSED);
            it.selected = atspi_state_set_contains(s, ATSPI_STATE_SELECTED);
            it.enabled = atspi_state_set_contains(s, ATSPI_STATE_ENABLED);
            it.showing = atspi_state_set_contains(s, ATSPI_STATE_SHOWING);
            g_object_unref(s);
        }
        const AtspiRole role = it.role;
        items_.push_back(std::move(it));
        // The web view's own widget is a scroll pane holding the page.
        if (role == ATSPI_ROLE_SCROLL_PANE && !intoPage) return;
        const gint n = atspi_accessible_get_child_count(o, nullptr);
        for (gint i = 0; i < n && i < 500; ++i) {
            AtspiAccessible* c = atspi_accessible_get_child_at_index(o, i, nullptr);
            if (c == nullptr) continue;
            walk(c, intoPage, depth + 1);
            g_object_unref(c);
        }
    }
    std::vector<Item> items_;
};

// Objects that became shown (AT-SPI "object:state-changed:showing"), as a
// screen reader hears of them. The callback only keeps the object: asking
// it anything inside the dispatch would wait on the dispatch itself; it is
// asked its role and name afterwards, while it is still there.
class ShownObjects {
public:
    ShownObjects() {
        listener_ = atspi_event_listener_new(
            [](AtspiEvent* e, void* self) {
                if (e->detail1 == 1 && e->source != nullptr)
                    static_cast<ShownObjects*>(self)->seen_.push_back(ATSPI_ACCESSIBLE(g_object_ref(e->source)));
                g_boxed_free(ATSPI_TYPE_EVENT, e);
            },
            this, nullptr);
        atspi_event_listener_register(listener_, "object:state-changed:showing", nullptr);
    }
    ~ShownObjects() {
        atspi_event_listener_deregister(listener_, "object:state-changed:showing", nullptr);
        g_object_unref(listener_);
        for (AtspiAccessible* a : seen_) g_object_unref(a);
    }
    ShownObjects(const ShownObjects&) = delete;
    ShownObjects& operator=(const ShownObjects&) = delete;
    // Whether an object of that role and name was announced so far (and is
    // still there).
    bool announced(AtspiRole role, const std::string& name) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        for (AtspiAccessible* a : seen_) {
            atspi_accessible_clear_cache(a);
            GError* error = nullptr;
            const AtspiRole r = atspi_accessible_get_role(a, &error);
            if (error != nullptr) {
                g_error_free(error);
                continue;
            }
            if (r == role && text(atspi_accessible_get_name(a, nullptr)) == name) return true;
        }
        return false;
    }

private:
    AtspiEventListener* listener_ = nullptr;
    std::vector<AtspiAccessible*> seen_;
};

class ChromeA11y : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display and a session bus of its own (ctest runs it under xvfb-run and "
                            "dbus-run-session)";
        xdotool_ = std::getenv("QUORVEL_XDOTOOL") != nullptr ? std::getenv("QUORVEL_XDOTOOL") : "/usr/bin/xdotool";
        if (!fs::exists(xdotool_)) GTEST_SKIP() << "no xdotool (scripts/setup installs it)";
        // 1: set up by an earlier test already.
        ASSERT_GE(atspi_init(), 0) << "cannot reach the accessibility bus";
        std::string error;
        ASSERT_TRUE(sandbox.start(&error, extraServerArgs())) << error;
        Client::Run run;
        run.program = desktopProgram();
        run.scenario = "seconds 120 real\n";
        ASSERT_TRUE(client.start(run, &error)) << error;
        app_ = waitForApp(30);
        ASSERT_NE(app_, nullptr) << "the client never showed up on the accessibility bus";
        // The landing page is up and the chrome is filled in.
        ASSERT_TRUE(until([](const Snapshot& s) { return s.findPrefix(ATSPI_ROLE_LABEL, "ゴールド ") != nullptr; }, 30))
            << dump();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << client.tail(40);
        if (app_ != nullptr) g_object_unref(app_);
        client.stop();
        sandbox.stop();
    }
    virtual std::vector<std::string> extraServerArgs() const { return {}; }

    AtspiAccessible* waitForApp(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            AtspiAccessible* desktop = atspi_get_desktop(0);
            atspi_accessible_clear_cache(desktop);
            const gint n = atspi_accessible_get_child_count(desktop, nullptr);
            for (gint i = 0; i < n; ++i) {
                AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                if (a == nullptr) continue;
                if (static_cast<pid_t>(atspi_accessible_get_process_id(a, nullptr)) == client.pid() &&
                    atspi_accessible_get_child_count(a, nullptr) > 0) {
                    g_object_unref(desktop);
                    return a;
                }
                g_object_unref(a);
            }
            g_object_unref(desktop);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return nullptr;
    }

    Snapshot read(bool intoPage = false) { return Snapshot(app_, intoPage); }
    // Reads the tree until `done` holds; false when `seconds` passed first.
    bool until(const std::function<bool(const Snapshot&)>& done, double seconds, bool intoPage = false) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            Snapshot s(app_, intoPage);
            if (done(s)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } while (std::chrono::steady_clock::now() < end && client.running());
        return false;
    }
    std::string dump(bool intoPage = false) {
        Snapshot s(app_, intoPage);
        std::string out = "tree:\n";
        for (const Item& i : s.items()) {
            if (!i.showing) continue;
            out += "  " + text(atspi_role_get_name(i.role)) + " '" + i.name + "'" + (i.focused ? " focused" : "") +
                   (i.selected ? " selected" : "") + (i.enabled ? "" : " disabled") + "\n";
        }
        return out;
    }

    // Real key presses through the X server's test extension (the keyboard a
    // player has), e.g. "Tab", "Return", "alt+5", "F6".
    void key(const std::string& keys, int times = 1) {
        for (int i = 0; i < times; ++i) {
            testsupport::Process p;
            ASSERT_TRUE(p.start({xdotool_, "key", "--clearmodifiers", keys}));
            ASSERT_EQ(p.wait(10), 0) << "xdotool key " << keys;
            // One key at a time, as a player types: each lands where the one
            // before it left the focus.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
    }
    // A new alert or sheet ignores presses and Enter for a moment after it
    // opens (a stray second click must not answer it): waits that moment out.
    static void pastTheHold() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
    // Presses Tab until the item named `name` has the focus (at most 15 times).
    bool tabTo(const std::string& name) {
        for (int i = 0; i < 15; ++i) {
            if (read(true).focusedName() == name) return true;
            key("Tab");
        }
        return read(true).focusedName() == name;
    }
    bool focusedIs(AtspiRole role, const std::string& name, double seconds = 5, bool intoPage = false) {
        return until(
            [&](const Snapshot& s) {
                const Item* f = s.focused();
                return f != nullptr && f->role == role && f->name == name;
            },
            seconds, intoPage);
    }
    bool selectedIs(const std::string& page, double seconds = 10) {
        return until(
            [&](const Snapshot& s) {
                for (const std::string& b : kFooter) {
                    const Item* i = s.find(ATSPI_ROLE_PUSH_BUTTON, b);
                    if (i == nullptr || i->selected != (b == page)) return false;
                }
                return true;
            },
            seconds);
    }
    bool loaded(const std::string& path, double seconds = 20) {
        return client.waitFor(
            [&](const TraceEvents& t) {
                for (const Json* e : events(t, "page_loaded"))
                    if (e->value("url", "").find(path) != std::string::npos) return true;
                return false;
            },
            seconds);
    }
    // Pages of that address loaded so far.
    int loads(const std::string& path) {
        int n = 0;
        for (const Json* e : events(client.trace(), "page_loaded"))
            if (e->value("url", "").find(path) != std::string::npos) ++n;
        return n;
    }
    int purchases() {
        int n = 0;
        for (const Json* e : events(client.trace(), "store_call"))
            if (e->value("operation", "") == "purchase") ++n;
        return n;
    }

    Workspace ws{"a11y"};
    Sandbox sandbox{ws / "server"};
    Client client{ws / "client", sandbox};
    std::string xdotool_;
    AtspiAccessible* app_ = nullptr;
};

TEST_F(ChromeA11y, TheChromeIsReadAsNamedObjectsWithRolesAndTheFooterFromTheKeyboard) {
    {
        Snapshot s = read();
        // The header's values, each saying what it is.
        for (const char* prefix : {"レベル ", "名前 ", "職業 ", "ゴールド ", "サービスポイント "})
            EXPECT_NE(s.findPrefix(ATSPI_ROLE_LABEL, prefix), nullptr) << prefix << dump();
        // The bars with their values.
        for (const char* bar : {"HP", "MP", "EXP"}) {
            const Item* b = s.find(ATSPI_ROLE_LEVEL_BAR, bar);
            ASSERT_NE(b, nullptr) << bar << dump();
            AtspiValue* v = atspi_accessible_get_value_iface(b->object);
            ASSERT_NE(v, nullptr) << bar;
            const double value = atspi_value_get_current_value(v, nullptr);
            EXPECT_GE(value, 0.0) << bar;
            EXPECT_LE(value, 100.0) << bar;
            EXPECT_EQ(atspi_value_get_maximum_value(v, nullptr), 100.0) << bar;
            if (std::string(bar) == "HP") {
                EXPECT_GT(value, 0.0);
            }
            g_object_unref(v);
        }
        // The news line: a label announced politely when it changes.
        const Item* news = nullptr;
        for (const Item& i : s.items()) {
            if (i.role != ATSPI_ROLE_LABEL || !i.showing) continue;
            GHashTable* attrs = atspi_accessible_get_attributes(i.object, nullptr);
            const char* live =
                attrs != nullptr ? static_cast<const char*>(g_hash_table_lookup(attrs, "live")) : nullptr;
            if (live != nullptr && std::string(live) == "polite") news = &i;
            if (attrs != nullptr) g_hash_table_unref(attrs);
        }
        ASSERT_NE(news, nullptr) << dump();
        EXPECT_FALSE(news->name.empty());
        // Six push buttons named by their pages, in a tool bar; none lit on
        // the landing page, all enabled; nothing of the chrome unnamed.
        EXPECT_NE(s.find(ATSPI_ROLE_TOOL_BAR, "メニュー"), nullptr) << dump();
        for (const std::string& b : kFooter) {
            const Item* i = s.find(ATSPI_ROLE_PUSH_BUTTON, b);
            ASSERT_NE(i, nullptr) << b << dump();
            EXPECT_TRUE(i->enabled) << b;
        }
        EXPECT_FALSE(s.hasRole(ATSPI_ROLE_DRAWING_AREA)) << dump();
    }

    // F6 takes the focus to the footer, the arrows move along it and wrap.
    key("F6");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "マイページ")) << dump();
    key("Left");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "その他")) << dump();
    key("Right");
    key("Right");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "クエスト")) << dump();
    key("End");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "その他")) << dump();
    // Space presses the button as a tap does: its page loads and lights it.
    key("space");
    ASSERT_TRUE(loaded("other_linklist.php")) << client.tail();
    ASSERT_TRUE(selectedIs("その他")) << dump();
    // Alt and a digit press a button wherever the focus is.
    key("alt+5");
    ASSERT_TRUE(loaded("shop_linklist.php")) << client.tail();
    ASSERT_TRUE(selectedIs("ショップ")) << dump();
    // The load showed a progress bar, not an unnamed drawing.
    EXPECT_FALSE(events(client.trace(), "progress_line").empty());

    // Tab goes from the page to the footer and from the footer back to the
    // page: every button is a stop of its own.
    key("F6");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "ショップ")) << dump();
    key("F6");
    // F6 again: back to the page.
    ASSERT_TRUE(until(
        [](const Snapshot& s) {
            const Item* f = s.focused();
            return f == nullptr || std::find(kFooter.begin(), kFooter.end(), f->name) == kFooter.end();
        },
        5, true))
        << dump(true);
    std::vector<std::string> stops;
    for (int i = 0; i < 20; ++i) {
        key("Tab");
        Snapshot s = read(true);
        const Item* f = s.focused();
        stops.push_back(f != nullptr ? f->name : "(page)");
        if (stops.size() > 6 && stops.back() == "購入" &&
            std::find(stops.begin(), stops.end(), "その他") != stops.end())
            break;
    }
    std::string seen;
    for (const auto& n : stops) seen += n + " | ";
    // The six in their order, one Tab each, then the page's items again.
    auto first = std::find(stops.begin(), stops.end(), "マイページ");
    ASSERT_NE(first, stops.end()) << seen;
    ASSERT_GE(stops.end() - first, 7) << seen;
    for (std::size_t i = 0; i < kFooter.size(); ++i) EXPECT_EQ(*(first + static_cast<long>(i)), kFooter[i]) << seen;
    EXPECT_EQ(stops.back(), "購入") << seen;
}

// A round by keyboard alone, with the buy answered slowly so the busy layer
// is seen: start, the footer, the shop, the purchase sheet, the completion
// alert, back to マイページ.
class KeyboardRound : public ChromeA11y {
protected:
    std::vector<std::string> extraServerArgs() const override { return {"--fault", "buy=delay:3"}; }
    std::string pointsBefore_;
};

TEST_F(KeyboardRound, APlayerBuysInTheShopAndGoesBackToMyPageWithoutAPointer) {
    pointsBefore_ = read().findPrefix(ATSPI_ROLE_LABEL, "サービスポイント ")->name;
    ShownObjects shown;  // what a screen reader is told appeared
    // Start: Tab to the landing page's button, Enter.
    ASSERT_TRUE(tabTo("ゲームをはじめる")) << dump(true);
    key("Return");
    ASSERT_TRUE(loaded("menu.php")) << client.tail();
    // To the footer and along it to the shop, which Enter opens.
    key("F6");
    ASSERT_TRUE(until(
        [](const Snapshot& s) { return s.focused() != nullptr && s.focused()->role == ATSPI_ROLE_PUSH_BUTTON; }, 5))
        << dump();
    key("Home");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "マイページ")) << dump();
    key("Right", 4);
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "ショップ")) << dump();
    key("Return");
    ASSERT_TRUE(loaded("shop_linklist.php")) << client.tail();
    ASSERT_TRUE(selectedIs("ショップ")) << dump();

    // Into the page, to a product's buy button.
    key("F6");
    ASSERT_TRUE(tabTo("購入")) << dump(true);

    // The sheet: a dialog named by the product, the focus on Cancel.
    key("Return");
    ASSERT_TRUE(until([](const Snapshot& s) { return s.hasRole(ATSPI_ROLE_DIALOG); }, 10)) << dump();
    {
        Snapshot s = read();
        const Item* dialog = nullptr;
        for (const Item& i : s.items())
            if (i.role == ATSPI_ROLE_DIALOG && i.showing) dialog = &i;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->name.rfind("サービスポイント", 0), 0u) << dialog->name;
        EXPECT_TRUE(shown.announced(ATSPI_ROLE_DIALOG, dialog->name));
        EXPECT_NE(s.find(ATSPI_ROLE_PUSH_BUTTON, "購入する"), nullptr) << dump();
        EXPECT_EQ(s.focusedName(), "キャンセル") << dump();
    }
    // Tab stays inside: from Cancel to Buy, Pay later (the store offers
    // it), Cancel; nothing behind it takes the focus.
    key("Tab");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "購入する")) << dump();
    key("Tab");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "あとで支払う")) << dump();
    key("Tab");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "キャンセル")) << dump();
    // F6 and Alt+1 do nothing to the footer while the sheet is up.
    key("F6");
    key("alt+1");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "キャンセル")) << dump();
    // Escape cancels, the game says so in an alert, and once that is
    // answered the focus is back on the page's buy button.
    key("Escape");
    ASSERT_TRUE(until([](const Snapshot& s) { return !s.hasRole(ATSPI_ROLE_DIALOG); }, 10)) << dump();
    ASSERT_TRUE(until([](const Snapshot& s) { return s.find(ATSPI_ROLE_ALERT, kCanceled) != nullptr; }, 10)) << dump();
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "OK")) << dump();
    pastTheHold();
    key("Return");
    ASSERT_TRUE(until([](const Snapshot& s) { return !s.hasRole(ATSPI_ROLE_ALERT); }, 10)) << dump();
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "購入", 5, true)) << dump(true);
    EXPECT_EQ(loads("menu.php"), 1) << "Alt+1 under the sheet reached the footer";

    // Again, and buy.
    key("Return");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "キャンセル", 10)) << dump();
    key("shift+Tab");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "あとで支払う")) << dump();
    key("shift+Tab");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "購入する")) << dump();
    pastTheHold();
    key("Return");
    // The busy layer is read out, and the footer's buttons are disabled.
    ASSERT_TRUE(until(
        [](const Snapshot& s) {
            const Item* b = s.find(ATSPI_ROLE_PUSH_BUTTON, "マイページ");
            return s.find(ATSPI_ROLE_NOTIFICATION, "通信中…") != nullptr && b != nullptr && !b->enabled;
        },
        10))
        << dump();
    EXPECT_TRUE(shown.announced(ATSPI_ROLE_NOTIFICATION, "通信中…"));
    // The completion alert: an alert with its text, announced as it came,
    // OK focused.
    ASSERT_TRUE(until([](const Snapshot& s) { return s.find(ATSPI_ROLE_ALERT, kDone) != nullptr; }, 30)) << dump();
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "OK")) << dump();
    EXPECT_TRUE(shown.announced(ATSPI_ROLE_ALERT, kDone));
    // Keys typed under it stay with it (Tab cannot leave it, Alt+5 loads
    // nothing); Enter answers it.
    const int shopLoads = loads("shop_linklist.php");
    key("Tab", 3);
    key("alt+5");
    ASSERT_TRUE(focusedIs(ATSPI_ROLE_PUSH_BUTTON, "OK")) << dump();
    key("Return");
    ASSERT_TRUE(until([](const Snapshot& s) { return s.find(ATSPI_ROLE_ALERT, kDone) == nullptr; }, 10)) << dump();
    // The footer works again; Alt+1 goes back to マイページ.
    ASSERT_TRUE(until(
        [](const Snapshot& s) {
            const Item* b = s.find(ATSPI_ROLE_PUSH_BUTTON, "マイページ");
            return b != nullptr && b->enabled;
        },
        10))
        << dump();
    key("alt+1");
    ASSERT_TRUE(client.waitFor([&](const TraceEvents&) { return loads("menu.php") >= 2; }, 20)) << client.tail();
    ASSERT_TRUE(selectedIs("マイページ")) << dump();

    // Two sheets (one canceled), one purchase completed; the shop reloaded
    // once after the alert (the purchase's own reload), never from a key
    // typed under it.
    EXPECT_EQ(purchases(), 2);
    EXPECT_EQ(countAlerts(client.trace(), kDone), 1);
    EXPECT_EQ(loads("shop_linklist.php"), shopLoads + 1) << client.tail();
    const Snapshot after = read();
    const Item* points = after.findPrefix(ATSPI_ROLE_LABEL, "サービスポイント ");
    ASSERT_NE(points, nullptr);
    EXPECT_NE(points->name, pointsBefore_) << "the header's service points did not change";
}

}  // namespace
