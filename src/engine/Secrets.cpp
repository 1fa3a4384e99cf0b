#include "engine/Secrets.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace engine {

bool isSecretKey(std::string_view key) {
    return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::string maskedSecret(std::string_view value) {
    if (value.empty()) return {};
    return "<" + std::to_string(value.size()) + " bytes>";
}

bool isMaskedSecret(std::string_view s) {
    constexpr std::string_view kEnd = " bytes>";
    if (s.size() <= kEnd.size() + 1 || s.front() != '<' || s.substr(s.size() - kEnd.size()) != kEnd) return false;
    const std::string_view digits = s.substr(1, s.size() - 1 - kEnd.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string shownValue(std::string_view key, std::string_view value) {
    return isSecretKey(key) ? maskedSecret(value) : std::string(value);
}

std::string withSessionMasked(std::string_view text, std::string_view session) {
    constexpr std::string_view kMessage = "sess:";
    if (text.substr(0, kMessage.size()) == kMessage) {
        const std::string_view value = text.substr(kMessage.size());
        return std::string(kMessage) + (isMaskedSecret(value) ? std::string(value) : maskedSecret(value));
    }
    std::string out;
    out.reserve(text.size());
    constexpr std::string_view kParam = "sess=";
    constexpr std::size_t kShortest = 8;
    std::size_t i = 0;
    while (i < text.size()) {
        // "sess=" at the start of a query parameter.
        if (text.substr(i, kParam.size()) == kParam && i > 0 && (text[i - 1] == '?' || text[i - 1] == '&')) {
            const std::size_t start = i + kParam.size();
            std::size_t end = text.find_first_of("&#", start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view value = text.substr(start, end - start);
            out += kParam;
            out += isMaskedSecret(value) ? std::string(value) : maskedSecret(value);
            i = end;
            continue;
        }
        if (session.size() >= kShortest && text.substr(i, session.size()) == session) {
            out += maskedSecret(session);
            i += session.size();
            continue;
        }
        out += text[i++];
    }
    return out;
}

namespace {

void maskJson(nlohmann::ordered_json& v, bool secret) {
    if (v.is_object()) {
        for (auto& [k, child] : v.items()) maskJson(child, secret || isSecretKey(k));
    } else if (v.is_array()) {
        for (auto& child : v) maskJson(child, secret);
    } else if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        v = secret ? maskedSecret(text) : withSessionMasked(text);
    } else if (secret && !v.is_null()) {
        v = maskedSecret(v.dump());
    }
}

}  // namespace

std::string shownAnswer(std::string_view body, std::size_t maxBytes) {
    std::string text;
    auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
    if (!doc.is_discarded() && (doc.is_object() || doc.is_array())) {
        maskJson(doc, false);
        text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        text = withSessionMasked(body);
    }
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(body.size()) + " bytes)";
}

}  // namespace engine
