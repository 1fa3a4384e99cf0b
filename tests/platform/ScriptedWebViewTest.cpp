// The scripted web view: what it records, how it reads scripts, and how
// what a page does reaches the app.
#include <optional>

#include "text/Text.h"
#include "platform/headless/ScriptCalls.h"
#include "support/ClientFixture.h"

namespace {

using platform::headless::parseScriptCalls;
using testsupport::ClientTest;

TEST(ScriptCalls, ReadsCallsOfOneStringLiteral) {
    struct Case {
        const char* js;
        // nullopt means the script is refused; an empty vector means it was accepted and holds no
        // calls, as for the empty script.
        std::optional<std::vector<std::pair<std::string, std::string>>> calls;
    } cases[] = {
        {"QuorvelBridge.send('menu:on');", {{{"QuorvelBridge.send", "menu:on"}}}},
        {" alert(\"a'b\") ; QuorvelBridge.send( 'x' )", {{{"alert", "a'b"}, {"QuorvelBridge.send", "x"}}}},
        {R"(f('it\'s \\ \"q\" \n\r\t'))", {{{"f", "it's \\ \"q\" \n\r\t"}}}},
        {R"(f('\u2028\u2029\x41\u{1F600}\uD83D\uDE00'))",
         {{{"f",
            "\xE2\x80\xA8\xE2\x80\xA9"
            "A\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}}}},
        {R"(f('\uD83D'))", {{{"f", "\xEF\xBF\xBD"}}}},  // a lone surrogate
        {"", std::vector<std::pair<std::string, std::string>>{}},
        // Anything else is not run at all.
        {"f('unterminated", std::nullopt},
        {"f('a' + b)", std::nullopt},
        {"f('a')x", std::nullopt},
        {"f('line\nbreak')", std::nullopt},
        {"f(1)", std::nullopt},
        {R"(f('\x4'))", std::nullopt},
        {"');alert('x", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parseScriptCalls(c.js);
        // An ASSERT, because the lines below dereference both optionals and rely on them agreeing.
        ASSERT_EQ(got.has_value(), c.calls.has_value()) << c.js;
        if (!got) continue;
        ASSERT_EQ(got->size(), c.calls->size()) << c.js;
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].function, (*c.calls)[i].first) << c.js;
            EXPECT_EQ((*got)[i].argument, (*c.calls)[i].second) << c.js;
        }
    }
}

// A round trip: the escaper writes the literal, the parser reads it back, and the text must be the
// same byte for byte.
TEST(ScriptCalls, EscapedTextComesBackExactly) {
    const std::string texts[] = {"plain",
                                 "it's",
                                 "back\\slash",
                                 "\"dq\"",
                                 "two\nlines\r\n",
                                 "\xE2\x80\xA8sep\xE2\x80\xA9",
                                 "tab\tnul",
                                 std::string("nul\0end", 7),
                                 "');alert('owned",
                                 "日本語 100%",
                                 "\x7f"};
    for (const std::string& t : texts) {
        std::string js = "QuorvelBridge.send('";
        text::appendScriptStringLiteral(js, t);
        js += "');";
        auto calls = parseScriptCalls(js);
        ASSERT_TRUE(calls.has_value()) << js;
        // The entry that closes the quote and adds an alert would give two calls here if its
        // quotes were left unescaped.
        ASSERT_EQ(calls->size(), 1u) << js;
        EXPECT_EQ((*calls)[0].argument, t) << js;
        // Raw line terminators never appear inside the literal.
        EXPECT_EQ(js.find('\n'), std::string::npos);
        // U+2028 counts as a line terminator in JavaScript, and before ES2019 it could not stand
        // raw in a string literal.
        EXPECT_EQ(js.find("\xE2\x80\xA8"), std::string::npos);
    }
}

TEST_F(ClientTest, ScriptedViewRecordsCallsAndActsLikeAPage) {
    // The callbacks hold references to these vectors, so they are declared before the view and
    // outlive it.
    std::vector<std::string> messages, errors;
    engine::NativeWebView::Callbacks cb;
    cb.onMessage = [&](const std::string& m) { messages.push_back(m); };
    cb.onLoadFail = [&](const std::string& e) { errors.push_back(e); };
    auto view = backends.webView->create("WebViewPanel", cb);

    view->loadUrl("http://127.0.0.1:1/a");
    view->setMargins(0, 10, 0, 20);
    view->setVisible(true);
    view->goBack();
    view->evaluateJs("QuorvelBridge.send('service_p:1,234');");
    view->evaluateJs("alert('hello');");
    // Counted as a script but not run: scriptCount reaches 3, with just one alert and one message
    // to show for it.
    view->evaluateJs("not a call");
    backends.webView->deliverLoadError("-2");

    const auto& r = backends.webView->record();
    EXPECT_EQ(r.loads, std::deque<std::string>{"http://127.0.0.1:1/a"});
    EXPECT_EQ(r.margins, (platform::headless::WebViewRecord::Margins{0, 10, 0, 20}));
    EXPECT_TRUE(r.visible);
    EXPECT_EQ(r.backCount, 1u);
    EXPECT_EQ(r.scriptCount, 3u);
    EXPECT_EQ(r.alerts, std::deque<std::string>{"hello"});
    EXPECT_EQ(traced("alert").size(), 1u);

    // The page's calls arrive between frames, not while the script runs.
    EXPECT_TRUE(messages.empty());
    // Delivers what was queued so far, the page's message and the load error alike.
    engine.dispatchEvents();
    EXPECT_EQ(messages, std::vector<std::string>{"service_p:1,234"});
    EXPECT_EQ(errors, std::vector<std::string>{"-2"});

    // Once the view is gone, nothing more reaches the app.
    backends.webView->deliverMessage("late");
    // "late" was queued while the view still existed. Destroying the view before the dispatch must
    // keep it from the callback, so the count stays at 1.
    view.reset();
    engine.dispatchEvents();
    EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
