/*
 * Reads parsed JSON objects key by key without throwing. Lookup finds the value or gives null; the
 * numeric accessors then pass it through TextOf and parseNumber, so a quoted "12" and a bare 12
 * give the same result. A failure at any step ends in that accessor's default. No state is kept
 * between calls.
 */
#include "net/JSONParser.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "engine/JsonRead.h"

namespace WWWKit {

namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The number in `text`, whole text only, or none.
template <class N>
std::optional<N> parseNumber(std::string_view text) {
    std::string_view t = trim(text);
    // from_chars takes no leading '+', so one is dropped here. The look at t[1] keeps "+-5" from
    // being read as -5.
    if (t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    N value{};
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<N>) {
        r = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
        // from_chars also reads "inf" and "nan" successfully, so they are turned away here.
        if (r.ec == std::errc() && !std::isfinite(value)) return std::nullopt;
    } else {
        r = std::from_chars(t.data(), t.data() + t.size(), value, 10);
    }
    // The end pointer must reach the end of the text: "1.5" read as an integer stops at the '.'
    // with value 1 and is refused.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Dictionary> JSONParser::GetDictJSON(std::optional<std::string_view> json) {
    if (!json) return std::nullopt;
    // Deep nesting is refused before parsing: printing or copying such a
    // value would recurse once per level.
    if (engine::jsonNestingDepth(*json, kMaxDepth) > kMaxDepth) return std::nullopt;
    // With exceptions off, bad text yields a discarded value, which is_object() below rejects
    // along with arrays and bare values.
    Dictionary parsed = Dictionary::parse(json->begin(), json->end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

// The result points into the caller's dictionary, so use it only while that dictionary lives
// unchanged.
const nlohmann::json* JSONParser::Lookup(DictRef val, std::string_view key) {
    const Dictionary* d = val.get();
    if (d == nullptr) return nullptr;
    auto it = d->find(key);
    if (it == d->end() || it->is_null()) return nullptr;
    return &*it;
}

bool JSONParser::CheckDict(DictRef val, std::string_view key) { return Lookup(val, key) != nullptr; }

std::optional<std::string> JSONParser::TextOf(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::string: return v.get_ref<const std::string&>();
        case nlohmann::json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: {
            char buf[64];
            // The shortest form of a double needs at most 24 characters, so the buffer cannot run
            // out and r.ec needs no check.
            auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
            return std::string(buf, r.ptr);
        }
        case nlohmann::json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case nlohmann::json::value_t::object:
        // By default dump throws on invalid UTF-8; the replace handler substitutes U+FFFD instead.
        case nlohmann::json::value_t::array: return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        default: return std::nullopt;
    }
}

std::int32_t JSONParser::GetDictValInt(DictRef val, std::string_view key) {
    const nlohmann::json* v = Lookup(val, key);
    if (v == nullptr) return -1;
    auto text = TextOf(*v);
    if (!text) return -1;
    // A stored -1 and a failed read look the same to the caller.
    return parseNumber<std::int32_t>(*text).value_or(-1);
}

std::uint64_t JSONParser::GetDictValUlong(DictRef val, std::string_view key) {
    const nlohmann::json* v = Lookup(val, key);
    if (v == nullptr) return 0;
    auto text = TextOf(*v);
    if (!text) return 0;
    // Large values stay exact, since the digits never pass through a double.
    return parseNumber<std::uint64_t>(*text).value_or(0);
}

float JSONParser::GetDictValFloat(DictRef val, std::string_view key) {
    const nlohmann::json* v = Lookup(val, key);
    if (v == nullptr) return -1.0f;
    auto text = TextOf(*v);
    if (!text) return -1.0f;
    return parseNumber<float>(*text).value_or(-1.0f);
}

std::optional<std::string> JSONParser::GetDictValString(DictRef val, std::string_view key) {
    const nlohmann::json* v = Lookup(val, key);
    if (v == nullptr) return std::nullopt;
    return TextOf(*v);
}

std::optional<nlohmann::json> JSONParser::GetDictValObject(DictRef val, std::string_view key) {
    const nlohmann::json* v = Lookup(val, key);
    if (v == nullptr) return std::nullopt;
    return *v;
}

std::optional<Dictionary> JSONParser::GetDictValDic(DictRef val, std::string_view key) {
    const nlohmann::json* v = Lookup(val, key);
    if (v == nullptr || !v->is_object()) return std::nullopt;
    // This is a copy, so it may outlive the source dictionary.
    return *v;
}

}  // namespace WWWKit
