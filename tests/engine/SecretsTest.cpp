// The one list of secret keys and the one masked form.
#include <gtest/gtest.h>

#include <string>

#include "engine/Secrets.h"

namespace {

TEST(Secrets, SecretKeysShowOnlyTheirSizeAndOtherKeysShowTheirValue) {
    struct Case {
        const char* key;
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"session_id", "abc123", "<6 bytes>"},
        {"payload", "p", "<1 bytes>"},
        {"receipt", std::string(1500, 'r'), "<1500 bytes>"},
        {"signed_data", "{\"orderId\":\"1\"}", "<15 bytes>"},
        {"signature", "勇者", "<6 bytes>"},  // bytes, not characters
        {"signature", "", ""},               // nothing to hide: "not set" stays visible
        {"webv_uid", "WV:1", "WV:1"},
        {"Payload", "kept", "kept"},  // keys are exact names
        {"sess", "kept", "kept"},     // the page message key is not a stored or sent name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::shownValue(c.key, c.value), c.shown) << c.key;
    }
    for (std::string_view key : engine::kSecretKeys) EXPECT_TRUE(engine::isSecretKey(key)) << key;
}

TEST(Secrets, TheSessionKeyShowsOnlyItsSizeInMessagesAndAddresses) {
    const std::string key = "0f3a9c2e7b1d4a60";
    struct Case {
        std::string text;
        std::string known;
        std::string shown;
    };
    const Case cases[] = {
        {"sess:" + key, "", "sess:<16 bytes>"},  // before the key is known
        {"sess:", "", "sess:"},
        {"url:http://h/menu.php?sess=" + key, key, "url:http://h/menu.php?sess=<16 bytes>"},
        {"http://h/mv.php?a=1&sess=k#top", "", "http://h/mv.php?a=1&sess=<1 bytes>#top"},
        {"http://h/mv.php?sess=k&b=2", "k", "http://h/mv.php?sess=<1 bytes>&b=2"},
        {"http://h/p/" + key + "/x", key, "http://h/p/<16 bytes>/x"},                  // anywhere, when known
        {"http://h/p.php?nosess=1&mysess=2", "", "http://h/p.php?nosess=1&mysess=2"},  // other names
        {"lv:12", "1", "lv:12"},  // a short known key is not looked for everywhere
        {"gold:12,800", key, "gold:12,800"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::withSessionMasked(c.text, c.known), c.shown) << c.text;
}

}  // namespace
