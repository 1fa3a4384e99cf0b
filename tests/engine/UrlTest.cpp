// URL escaping and unescaping of text.
#include <gtest/gtest.h>

#include "engine/Url.h"

namespace {

TEST(Url, UnescapeRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text, no escapes", "plain text, no escapes"},
        {"%E5%8B%87", "\xE5\x8B\x87"},  // one Japanese character
        {"a+b", "a b"},
        {"100%25", "100%"},
        {"%e5%8b%87", "\xE5\x8B\x87"},  // lower-case hex
        {"50%", "50%"},                 // a lone percent sign stays
        {"%zz+1", "%zz 1"},
        {"%FF", "\xEF\xBF\xBD"},  // not UTF-8 after decoding
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::urlUnescape(c.in), c.out) << c.in;
}

TEST(Url, EscapeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(engine::urlEscape("support@quorvel.example"), "support%40quorvel.example");
    EXPECT_EQ(engine::urlEscape("a b~-_."), "a%20b~-_.");
    EXPECT_EQ(engine::urlEscape("\xE5\x95\x8F"), "%E5%95%8F");
    EXPECT_EQ(engine::urlUnescape(engine::urlEscape("アプリに関する問い合わせ")), "アプリに関する問い合わせ");
}

TEST(Url, SanitizeReplacesInvalidSequences) {
    EXPECT_EQ(engine::sanitizeUtf8("ok\xC0\xAF!"), "ok\xEF\xBF\xBD!");        // overlong
    EXPECT_EQ(engine::sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD");          // surrogate
    EXPECT_EQ(engine::sanitizeUtf8("\xE5\x8B"), "\xEF\xBF\xBD");              // cut short
    EXPECT_EQ(engine::sanitizeUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");  // emoji kept
}

}  // namespace
