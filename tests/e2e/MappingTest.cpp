// The two pure tables of the WebKitGTK view: load failures to error numbers,
// and which addresses may use the bridge.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "platform/gtk/DesktopUrlOpener.h"
#include "platform/webkitgtk/LoadErrors.h"
#include "platform/webkitgtk/Origins.h"

namespace {

using platform::webkitgtk::mapLoadError;
using platform::webkitgtk::OriginAllowList;

// GLib error codes are only unique within their domain, so each row gives mapLoadError both the
// domain and the code.
TEST(LoadErrorMapping, FailuresMapToTheNumbersThePageHostTellsApart) {
    struct Case {
        GQuark domain;
        int code;
        // An empty value expects no number at all, which is not the same as -1, the number the
        // last row expects for a domain the mapping does not know.
        std::optional<int> expected;
    };
    // The domain macros are function calls that look up their quark at run time, so the table can
    // be const but not constexpr.
    const Case cases[] = {
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, -2},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, -2},
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, -2},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, -6},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, -6},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, -6},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, -8},
        // Cancelled or interrupted loads are not failures the player hears of.
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, std::nullopt},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
        // Everything else gets a number outside the alert table.
        {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, -7},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, -11},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, -10},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, -14},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, -1},
        {g_quark_from_static_string("some-other-error"), 3, -1},
    };
    for (const auto& c : cases) {
        // The message names the domain as well as the code, since the bare number could belong to
        // several rows.
        EXPECT_EQ(mapLoadError(c.domain, c.code), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
    }
}

TEST(OriginAllowList, OnlySchemeHostAndPortOfTheConfiguredHostsAreAllowed) {
    // Four entries go in and two origins come out: the first as written, and the second without
    // its path and matched in any letter case. The market: address and the plain word add nothing
    // and do not stop the others from being taken.
    const OriginAllowList allow(
        {"http://127.0.0.1:8180", "http://Game.Example/path/ignored", "market://x", "nonsense"});
    EXPECT_EQ(allow.origins().size(), 2u);
    struct Case {
        const char* uri;
        bool allowed;
    };
    // The second entry names no port, so it stands for port 80 and matches with or without ":80".
    // The refused rows place an allowed address or name where it is not the host, such as in the
    // query or as the front of a longer name.
    const Case cases[] = {
        {"http://127.0.0.1:8180/sp/regist/land_catch.php?webv_uid=WV:init", true},
        {"http://127.0.0.1:8180", true},
        {"http://game.example/menu.php?sess=abc", true},
        {"http://GAME.example:80/mv.php", true},    // default port, any case
        {"http://127.0.0.1:8181/menu.php", false},  // another port
        {"https://127.0.0.1:8180/", false},         // another scheme
        {"http://game.example.evil.test/", false},  // a suffix is not the host
        {"http://evil.test/?http://127.0.0.1:8180/", false},
        {"http://user@evil.test/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allow.allows(c.uri), c.allowed) << c.uri;
}

// This relies on a machine where no installed program handles market: addresses.
TEST(DesktopUrlOpener, AnAddressWithoutAHandlerGivesOneErrorLineAndNothingElse) {
    engine::Engine e;
    e.log().setStderr(false);
    // The capture has to exist before openUrl runs, or the line would be missed.
    engine::LogCapture log;
    e.app().setUrlOpener(std::make_unique<platform::gtk::DesktopUrlOpener>());
    e.app().openUrl("market://details?id=com.example.quorvel");
    // One line in all and one error line together mean that nothing but the error was logged.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("market:"), std::string::npos);

    // Called directly, the opener reports failure through its return value and the error text.
    // This string has no scheme to find a handler by.
    std::string error;
    platform::gtk::DesktopUrlOpener opener;
    EXPECT_FALSE(opener.open("no scheme here", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
