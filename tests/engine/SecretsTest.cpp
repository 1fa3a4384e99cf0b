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

}  // namespace
