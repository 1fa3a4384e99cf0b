#include "Text.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(SandboxText, GroupDigits) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1234, "1,234"},
        {12345, "12,345"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
        {-999, "-999"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(groupDigits(value), text) << value;
}

TEST(SandboxText, HtmlEscapeCoversTagsQuotesAndAmpersand) {
    EXPECT_EQ(htmlEscape(R"(<a href="x" title='y'>&amp;</a>)"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(htmlEscape("剣士"), "剣士");
}

TEST(SandboxText, JsStringEscapeCannotEndTheLiteralOrTheScript) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"it's", "it\\'s"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"</script><script>", "\\x3c/script\\x3e\\x3cscript\\x3e"},
        {"a\nb\r\t", "a\\nb\\r\\t"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9", "line\\u2028sep\\u2029"},
        {"名前", "名前"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(jsStringEscape(in), out) << in;
}

TEST(SandboxText, UrlEscapeIsUtf8PercentEncoding) {
    EXPECT_EQ(urlEscape("剣士"), "%E5%89%A3%E5%A3%AB");
    EXPECT_EQ(urlEscape("a b&c=d%"), "a%20b%26c%3Dd%25");
}

TEST(SandboxText, HexTokenNeedsExactLengthAndLowerHex) {
    EXPECT_TRUE(isHexToken("0123456789abcdef", 16));
    EXPECT_FALSE(isHexToken("0123456789abcdef", 15));
    EXPECT_FALSE(isHexToken("0123456789ABCDEF", 16));
    EXPECT_FALSE(isHexToken("WV:init", 7));
    EXPECT_FALSE(isHexToken("", 0 + 1));
}

TEST(SandboxText, CookieValueFindsTheNamedCookieOnly) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"quorvel_uid=abc", "abc"},    {"a=1; quorvel_uid=abc; b=2", "abc"},
        {"a=1;quorvel_uid=", ""},      {"xquorvel_uid=abc", std::nullopt},
        {"quorvel_uid", std::nullopt}, {"", std::nullopt},
        {";;; ;", std::nullopt},
    };
    for (const auto& [header, value] : cases) EXPECT_EQ(cookieValue(header, "quorvel_uid"), value) << header;
}

}  // namespace
}  // namespace sandbox
