// Typed reading of JSON results with fixed defaults.
//
// A dictionary is a parsed JSON object. Every accessor takes one (or none:
// a null pointer, an empty optional or a value that is not an object all
// read as "no dictionary") and a key, and never throws and never ends the
// program, whatever the text was.
//
// The text form of a value, which the numeric and string accessors parse:
// a string unchanged; an integer as its decimal digits ("-" when negative);
// a fractional number as its shortest decimal text that reads back to the
// same value ("1.5", "1e+20"; an integral value such as 12.0 reads "12");
// a boolean as "True" or "False"; an object or array as its compact JSON.
//
// Results, key present and not null (otherwise the default in brackets):
//   GetDictValInt    [-1]    text parsed as a 32-bit signed decimal integer
//   GetDictValUlong  [0]     text parsed as a 64-bit unsigned decimal integer
//   GetDictValFloat  [-1.0]  text parsed as a decimal number
//   GetDictValString [none]  the text form
//   GetDictValObject [none]  the value itself
//   GetDictValDic    [none]  the value when it is an object, else none
// A text that does not parse as the accessor's type gives the same default
// as a missing key: a fractional number for an integer accessor ("1.5" ->
// -1 and 0), a negative number for the unsigned one (0), a number outside
// the type's range (-1, 0, -1.0), "True", an object, or other text. Leading
// and trailing ASCII white space and a leading '+' are accepted, as in
// " 12" or "+12"; "inf" and "nan" are not numbers here.
//
// GetDictList<T>: the records built from the objects of the array under the
// key, in array order. A missing key, null, a boolean, or any other non-array
// value gives an empty list; array elements that are not objects are skipped.
//
// GetDictJSON parses a text and gives its top object, or none for no text,
// unparsable text (trailing text and invalid UTF-8 included), an array, a
// bare value, or nesting deeper than kMaxDepth levels. Of duplicate keys the
// last one wins. Keys match exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/JsonRead.h"
#include "net/Generic.h"

namespace WWWKit {

using Dictionary = nlohmann::json;

// A dictionary argument, or none.
class DictRef {
public:
    DictRef(const Dictionary& d) : p_(&d) {}                                // NOLINT: implicit by design
    DictRef(const Dictionary* d) : p_(d) {}                                 // NOLINT
    DictRef(const std::optional<Dictionary>& d) : p_(d ? &*d : nullptr) {}  // NOLINT
    DictRef(std::nullopt_t) {}                                              // NOLINT
    DictRef(std::nullptr_t) {}                                              // NOLINT

    // The object, or null when there is none or it is not an object.
    const Dictionary* get() const { return p_ != nullptr && p_->is_object() ? p_ : nullptr; }

private:
    const Dictionary* p_ = nullptr;
};

class JSONParser {
public:
    static constexpr int kMaxDepth = engine::kMaxJsonDepth;

    static std::optional<Dictionary> GetDictJSON(std::optional<std::string_view> json);
    static bool CheckDict(DictRef val, std::string_view key);
    static std::int32_t GetDictValInt(DictRef val, std::string_view key);
    static std::uint64_t GetDictValUlong(DictRef val, std::string_view key);
    static float GetDictValFloat(DictRef val, std::string_view key);
    static std::optional<std::string> GetDictValString(DictRef val, std::string_view key);
    static std::optional<nlohmann::json> GetDictValObject(DictRef val, std::string_view key);
    static std::optional<Dictionary> GetDictValDic(DictRef val, std::string_view key);

    // T needs a public constructor taking one const Dictionary&.
    template <class T>
    static std::vector<T> GetDictList(DictRef listDic, std::string_view key) {
        std::vector<T> list;
        const nlohmann::json* v = Lookup(listDic, key);
        if (v == nullptr || !v->is_array()) return list;
        for (const auto& element : *v) {
            if (element.is_object()) list.push_back(Generic::Construct<T, const Dictionary&>(element));
        }
        return list;
    }

    // The text form of a value (none for null).
    static std::optional<std::string> TextOf(const nlohmann::json& v);

private:
    // The value under `key`, or null when there is no dictionary, no such
    // key, or the value is JSON null.
    static const nlohmann::json* Lookup(DictRef val, std::string_view key);
};

}  // namespace WWWKit
