// Typed JSON result access: defaults, text forms, and values that do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/CommonResultDto.h"
#include "net/JSONParser.h"

using WWWKit::Dictionary;
using WWWKit::JSONParser;

namespace {

// A text that does not parse to an object records a non-fatal failure and yields an empty object.
// The calling test then goes on with lookups that give their defaults, instead of reading an empty
// optional.
Dictionary dict(const char* text) {
    auto d = JSONParser::GetDictJSON(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Dictionary::object());
}

// Record type handed to GetDictList<Row>, which constructs it from an array element. Both members
// are read through the accessors, so a missing id stays nullopt and a missing or non-integer num
// becomes -1.
struct Row {
    explicit Row(const Dictionary& d)
        : id(JSONParser::GetDictValString(d, "id")), num(JSONParser::GetDictValInt(d, "num")) {}
    std::optional<std::string> id;
    std::int32_t num;
};

}  // namespace

TEST(JSONParser, GetDictJSONGivesOnlyObjects) {
    struct Case {
        std::optional<std::string_view> text;
        bool object;
    };
    // Well-formed JSON, 300 arrays deep. It would be refused as a non-object in any case, so
    // deepInObject repeats the depth inside an object, where nesting is the one reason left to
    // refuse it. nestedOk, with 200 arrays inside its object, must still pass, which puts the
    // limit between the two.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string deepInObject = "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}";
    const std::string nestedOk = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    const Case cases[] = {
        {"{}", true},
        {" {\"a\":1} ", true},
        {"[1,2]", false},
        {"12", false},
        {"\"text\"", false},
        {"null", false},
        {"", false},
        {"{\"a\":1} trailing", false},
        {"{\"a\":", false},
        {"{\"a\":\"\xff\"}", false},  // invalid UTF-8
        {std::nullopt, false},
        {deep, false},
        {deepInObject, false},
        {nestedOk, true},
        {"{\"s\":\"[[[[[[\"}", true},  // brackets inside strings do not nest
    };
    for (const auto& c : cases) {
        // The message prints a placeholder for the case without text, because dereferencing an
        // empty optional is undefined.
        EXPECT_EQ(JSONParser::GetDictJSON(c.text).has_value(), c.object) << (c.text ? *c.text : "<none>");
    }
    // Of duplicate keys the last one wins.
    EXPECT_EQ(JSONParser::GetDictValInt(dict("{\"a\":1,\"a\":2}"), "a"), 2);
}

TEST(JSONParser, NumericAccessorsParseTheTextFormOrGiveTheirDefault) {
    const Dictionary d = dict(R"({
        "int": 12, "neg": -7, "str": "12", "spaced": " 12 ", "plus": "+12",
        "frac": 1.5, "whole_float": 12.0, "exp": 1e20, "text": "abc", "empty": "",
        "int_max": 2147483647, "int_over": 2147483648, "int_under": -2147483649,
        "u_max": 18446744073709551615, "u_over": 18446744073709551616, "u_neg_str": "-1",
        "bool": true, "null": null, "obj": {"a": 1}, "arr": [1], "inf": "inf", "nan": "nan",
        "float_over": 1e39, "small": "0.25"
    })");
    // Expected results of the three accessors for one key. A value that does not fit one type may
    // fit another: 2147483648 is one above the int32 maximum, so the int accessor gives -1 while
    // the unsigned and float accessors return the number. The defaults differ too: -1 for int and
    // float, 0 for unsigned.
    struct Case {
        const char* key;
        std::int32_t i;
        std::uint64_t u;
        float f;
    };
    constexpr auto U = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {"int", 12, 12, 12.0f},
        {"neg", -7, 0, -7.0f},
        {"str", 12, 12, 12.0f},
        {"spaced", 12, 12, 12.0f},
        {"plus", 12, 12, 12.0f},
        {"frac", -1, 0, 1.5f},
        {"whole_float", 12, 12, 12.0f},
        {"exp", -1, 0, 1e20f},
        {"text", -1, 0, -1.0f},
        {"empty", -1, 0, -1.0f},
        {"int_max", 2147483647, 2147483647u, 2147483647.0f},
        {"int_over", -1, 2147483648u, 2147483648.0f},
        {"int_under", -1, 0, -2147483649.0f},
        {"u_max", -1, U, 18446744073709551615.0f},
        {"u_over", -1, 0, 18446744073709551616.0f},  // parsed as a float number by the reader
        {"u_neg_str", -1, 0, -1.0f},
        {"bool", -1, 0, -1.0f},
        {"null", -1, 0, -1.0f},
        {"missing", -1, 0, -1.0f},
        {"obj", -1, 0, -1.0f},
        {"arr", -1, 0, -1.0f},
        {"inf", -1, 0, -1.0f},
        {"nan", -1, 0, -1.0f},
        {"float_over", -1, 0, -1.0f},
        {"small", -1, 0, 0.25f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONParser::GetDictValInt(d, c.key), c.i) << c.key;
        EXPECT_EQ(JSONParser::GetDictValUlong(d, c.key), c.u) << c.key;
        // Exact comparison works here because the expected literals are rounded to float as well.
        // 2147483647.0f and 2147483648.0f are the same float, so int_max and int_over expect equal
        // results. 1e39 lies above the largest float and gives the default rather than infinity.
        EXPECT_EQ(JSONParser::GetDictValFloat(d, c.key), c.f) << c.key;
    }
}

TEST(JSONParser, StringObjectAndDictionaryAccessors) {
    const Dictionary d = dict(R"({"s":"abc","n":12345,"neg":-3,"f":1.5,"t":true,"fa":false,
                                  "null":null,"o":{"k":"v"},"a":[1,"x"],"ja":"日本語"})");
    struct Case {
        const char* key;
        // nullopt stands for no value, which differs from an empty string. A JSON null and a
        // missing key both end up here.
        std::optional<std::string> text;
    };
    // Strings come back without quotes, booleans as capitalised words, and objects and arrays as
    // compact JSON text.
    const Case cases[] = {
        {"s", "abc"},          {"n", "12345"},      {"neg", "-3"},          {"f", "1.5"},
        {"t", "True"},         {"fa", "False"},     {"null", std::nullopt}, {"missing", std::nullopt},
        {"o", R"({"k":"v"})"}, {"a", R"([1,"x"])"}, {"ja", "日本語"},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONParser::GetDictValString(d, c.key), c.text) << c.key;

    EXPECT_TRUE(JSONParser::CheckDict(d, "fa"));
    // A key that is present with a null value counts as absent, whereas "fa" above counts as
    // present although its value is false.
    EXPECT_FALSE(JSONParser::CheckDict(d, "null"));
    EXPECT_FALSE(JSONParser::CheckDict(d, "S"));  // keys match exactly

    // Compared as parsed values, not as text. The object accessor hands back arrays and plain
    // booleans too, so its result need not be a dictionary.
    EXPECT_EQ(JSONParser::GetDictValObject(d, "a"), nlohmann::json::parse(R"([1,"x"])"));
    EXPECT_EQ(JSONParser::GetDictValObject(d, "t"), nlohmann::json(true));
    EXPECT_FALSE(JSONParser::GetDictValObject(d, "null").has_value());

    ASSERT_TRUE(JSONParser::GetDictValDic(d, "o").has_value());
    // The optional returned by one accessor goes straight into the next, so nested lookups chain
    // without unwrapping. The temporary lives until the end of the full expression.
    EXPECT_EQ(JSONParser::GetDictValString(JSONParser::GetDictValDic(d, "o"), "k"), "v");
    // An array is a container but not a dictionary, so "a" is refused along with the scalars.
    for (const char* notObject : {"s", "n", "a", "t", "null", "missing"}) {
        EXPECT_FALSE(JSONParser::GetDictValDic(d, notObject).has_value()) << notObject;
    }
}

TEST(JSONParser, GetDictListBuildsRecordsFromObjectsOnly) {
    // "string" holds JSON text that would itself parse to a list of records. It must not be parsed
    // a second time.
    const Dictionary d = dict(R"({
        "two": [{"id":"a","num":1},{"id":"b","num":"2"}],
        "mixed": [{"id":"a"}, 3, "x", null, [], {"id":"b"}],
        "empty": [], "false": false, "true": true, "null": null,
        "string": "[{\"id\":\"a\"}]", "object": {"id":"a"}, "number": 3
    })");
    auto two = JSONParser::GetDictList<Row>(d, "two");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].id, "a");
    EXPECT_EQ(two[0].num, 1);
    EXPECT_EQ(two[1].id, "b");
    EXPECT_EQ(two[1].num, 2);

    auto mixed = JSONParser::GetDictList<Row>(d, "mixed");
    // Of six elements the number, the string, the null and the empty array are dropped without
    // leaving gaps, so mixed[1] is the element at index 5 of the source.
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].id, "a");
    EXPECT_EQ(mixed[1].id, "b");
    EXPECT_EQ(mixed[1].num, -1);

    // A lone object is not treated as a list of one, even though a Row could be built from it.
    for (const char* key : {"empty", "false", "true", "null", "string", "object", "number", "missing"}) {
        EXPECT_TRUE(JSONParser::GetDictList<Row>(d, key).empty()) << key;
    }
}

TEST(JSONParser, NoDictionaryGivesEveryDefault) {
    const std::optional<Dictionary> none;
    const Dictionary array = nlohmann::json::parse("[1,2]");  // not a dictionary either
    // An empty optional, a null pointer and a JSON array take the same path to the defaults. For
    // the array this means that a lookup by name must not end in a type error.
    for (WWWKit::DictRef v : {WWWKit::DictRef(none), WWWKit::DictRef(nullptr), WWWKit::DictRef(array)}) {
        EXPECT_FALSE(JSONParser::CheckDict(v, "a"));
        EXPECT_EQ(JSONParser::GetDictValInt(v, "a"), -1);
        EXPECT_EQ(JSONParser::GetDictValUlong(v, "a"), 0u);
        EXPECT_EQ(JSONParser::GetDictValFloat(v, "a"), -1.0f);
        EXPECT_FALSE(JSONParser::GetDictValString(v, "a").has_value());
        EXPECT_FALSE(JSONParser::GetDictValObject(v, "a").has_value());
        EXPECT_FALSE(JSONParser::GetDictValDic(v, "a").has_value());
        EXPECT_TRUE(JSONParser::GetDictList<Row>(v, "a").empty());
    }
}

TEST(CommonResultDto, ErrorCodeOfResultTexts) {
    struct Case {
        std::optional<std::string_view> text;
        std::int32_t errorCode;
    };
    const Case cases[] = {
        {R"({"error_code":0})", 0},
        {R"({"error_code":"3"})", 3},
        {R"({"error_code":12,"other":1})", 12},
        {"{}", -1},
        {R"({"error_code":null})", -1},
        {R"({"error_code":1.5})", -1},
        {R"({"error_code":"abc"})", -1},
        {R"([{"error_code":0}])", -1},
        {"not json", -1},
        {std::nullopt, -1},
    };
    for (const auto& c : cases) {
        WWWKit::CommonResultDto dto;
        // A fresh object starts at 0, the same value that a result with error_code 0 leaves
        // behind. The -1 in the failing cases therefore has to come from SetCommonResult, and an
        // unfilled object cannot be told from a successful read by this field.
        EXPECT_EQ(dto.errorCode, 0);
        dto.SetCommonResult(c.text);
        EXPECT_EQ(dto.errorCode, c.errorCode) << (c.text ? *c.text : "<none>");
        EXPECT_FALSE(dto.app_ver.has_value());
        EXPECT_FALSE(dto.is_app_update);
    }
}
