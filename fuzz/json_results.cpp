// Feeds arbitrary text to GetDictJSON and every accessor: no crash, no leak,
// no exception, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/CommonResultDto.h"
#include "net/JSONParser.h"

using WWWKit::Dictionary;
using WWWKit::JSONParser;

namespace {

// Element type for GetDictList below, built from one dictionary of the list, so the string, int
// and ulong accessors also run on list elements.
struct Row {
    explicit Row(const Dictionary& d)
        : id(JSONParser::GetDictValString(d, "product_id")),
          num(JSONParser::GetDictValInt(d, "num")),
          big(JSONParser::GetDictValUlong(d, "point")) {}
    std::optional<std::string> id;
    std::int32_t num;
    std::uint64_t big;
};

// Asks for the same key as every type in turn, whatever its value really is, so mismatched
// conversions are exercised as well. The results are dropped.
void readAll(WWWKit::DictRef d, std::string_view key, int depth) {
    (void)JSONParser::CheckDict(d, key);
    (void)JSONParser::GetDictValInt(d, key);
    (void)JSONParser::GetDictValUlong(d, key);
    (void)JSONParser::GetDictValFloat(d, key);
    (void)JSONParser::GetDictValString(d, key);
    (void)JSONParser::GetDictValObject(d, key);
    (void)JSONParser::GetDictList<Row>(d, key);
    // Bounds the recursion on deeply nested input. Callers start at depth 0, so dictionaries are
    // opened at depths 0 to 3 and the keys read at depth 4 are not followed further.
    if (depth < 4) {
        if (auto inner = JSONParser::GetDictValDic(d, key)) {
            for (const auto& [k, v] : inner->items()) readAll(*inner, k, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto dict = JSONParser::GetDictJSON(text);
    // These fixed keys are read even when parsing gave no dictionary, which covers the accessors'
    // handling of a missing one.
    for (const char* key : {"error_code", "receipt_data", "shop_data", "service_point", ""}) readAll(dict, key, 0);
    if (dict) {
        for (const auto& [k, v] : dict->items()) readAll(*dict, k, 0);
    }
    WWWKit::CommonResultDto common;
    common.SetCommonResult(text);
    return 0;
}
