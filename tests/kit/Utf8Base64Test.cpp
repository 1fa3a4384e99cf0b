/*
 * Checks the Base64 coding of UTF-8 text in both directions. ConvertUtil and StringConvertUtil are
 * held to the same results for the plain cases and for the rejected texts, while the white space,
 * replacement character and large text cases go through ConvertUtil. Unacceptable Base64 must
 * throw std::invalid_argument, whereas bytes that decode properly but are not UTF-8 are replaced
 * and do not throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kit/ConvertUtil.h"
#include "kit/StringConvertUtil.h"

using QuorvelKit::ConvertUtil;
using QuorvelKit::StringConvertUtil;

TEST(Utf8Base64Test, EncodesUtf8AndDecodesBack) {
    struct Case {
        std::string text;
        std::string base64;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {"購入処理が完了しました。", "6LO85YWl5Yem55CG44GM5a6M5LqG44GX44G+44GX44Gf44CC"},
        {std::string("a\0b", 3), "YQBi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base64);
        EXPECT_EQ(ConvertUtil::ToBase64(c.text), c.base64);
        EXPECT_EQ(ConvertUtil::FromBase64(c.base64), c.text);
        EXPECT_EQ(StringConvertUtil::ToBase64(c.text), c.base64);
        EXPECT_EQ(StringConvertUtil::FromBase64(c.base64), c.text);
    }
}

TEST(Utf8Base64Test, SkipsWhiteSpaceInsideTheText) {
    const std::string japanese = "日本語";
    std::string b64 = ConvertUtil::ToBase64(japanese);
    // Cutting after three characters puts the line break inside a group of four, so groups have to
    // be collected across white space.
    EXPECT_EQ(ConvertUtil::FromBase64(b64.substr(0, 3) + "\r\n" + b64.substr(3)), japanese);
    EXPECT_EQ(ConvertUtil::FromBase64(" YW\tJj \n"), "abc");
    EXPECT_EQ(ConvertUtil::FromBase64("YQ=\n="), "a");
    EXPECT_EQ(ConvertUtil::FromBase64(" \r\n"), "");
}

TEST(Utf8Base64Test, RejectsTextsThatAreNotBase64) {
    // The list covers incomplete groups, padding that is misplaced, excessive or followed by more
    // data, the URL-safe characters - and _, and bytes outside the alphabet. A vertical tab is
    // rejected too, unlike the space, tab, CR and LF accepted above.
    for (const char* bad : {"YWJ", "YWJjZ", "Y===", "====", "YQ==YQ==", "YW=j", "YWJj=", "YW-j", "YW_j", "YWJj\v",
                            "YWJ\xC3\xA9", "YQ==\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ConvertUtil::FromBase64(bad), std::invalid_argument);
        EXPECT_THROW(StringConvertUtil::FromBase64(bad), std::invalid_argument);
    }
}

TEST(Utf8Base64Test, InvalidUtf8BecomesReplacementCharacters) {
    // 0xFF is never UTF-8; E3 81 is a three-byte sequence cut short.
    EXPECT_EQ(ConvertUtil::FromBase64("/w=="), "\xEF\xBF\xBD");
    // The two bytes of the cut sequence become one replacement character, not two.
    EXPECT_EQ(ConvertUtil::FromBase64(ConvertUtil::ToBase64(std::string("a\xE3\x81", 3))), "a\xEF\xBF\xBD");
    // Encoding does the same, so a Base64 text made here always carries valid UTF-8.
    EXPECT_EQ(ConvertUtil::ToBase64("\xFF"), "77+9");
}

TEST(Utf8Base64Test, LargeTextsRoundTripAcrossCodingChunks) {
    // Longer than the coder's internal chunks, with a length that is not a multiple of three.
    std::string text;
    for (int i = 0; text.size() < 200'001; ++i) text += "ポイント" + std::to_string(i);
    const std::string b64 = ConvertUtil::ToBase64(text);
    // Every three bytes begun take four characters: four bytes would give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(b64.size(), (text.size() + 2) / 3 * 4);
    EXPECT_EQ(ConvertUtil::FromBase64(b64), text);
}
