/*
 * Replaces secret values in text by their size and makes digests of those that must be recognised
 * later. shownAnswer() sends JSON through maskJson(), which masks by key, and other text straight
 * to withSessionMasked(). That function masks known messages and query parameters first, then
 * hands its result to the current engine's KnownSecrets, whose values are guarded by a mutex.
 */
#include "engine/Secrets.h"

#include <openssl/evp.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"

namespace engine {

bool isSecretKey(std::string_view key) { return listedSecret(key); }

std::string maskedSecret(std::string_view value) {
    if (value.empty()) return {};
    return "<" + std::to_string(value.size()) + " bytes>";
}

std::string secretDigest(std::string_view value) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // On failure the size is set to 0, so the result is the prefix alone.
    if (EVP_Digest(value.data(), value.size(), digest, &size, EVP_sha256(), nullptr) != 1) size = 0;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kSecretDigestPrefix);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: byte 0x3f becomes "3f".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

bool isMaskedSecret(std::string_view s) {
    constexpr std::string_view kEnd = " bytes>";
    // The shortest mask has 9 characters, one digit between "<" and the 7 of kEnd. For "<32
    // bytes>", 10 long, the digits are the 10 - 1 - 7 = 2 characters after "<".
    if (s.size() <= kEnd.size() + 1 || s.front() != '<' || s.substr(s.size() - kEnd.size()) != kEnd) return false;
    const std::string_view digits = s.substr(1, s.size() - 1 - kEnd.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string shownValue(std::string_view key, std::string_view value) {
    return isSecretKey(key) ? maskedSecret(value) : std::string(value);
}

void KnownSecrets::set(Kind kind, std::string_view value) {
    // Done before taking the lock to hold it briefly. The replace handler keeps invalid UTF-8 from
    // throwing, and the substr below drops the quotes that dump() adds.
    std::string escaped =
        nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    escaped = escaped.substr(1, escaped.size() - 2);
    std::lock_guard lock(m_);
    const auto i = static_cast<std::size_t>(kind);
    values_[i] = value;
    // Left empty when escaping changes nothing, so masked() does not search for the same text
    // twice.
    escaped_[i] = escaped == value ? std::string() : std::move(escaped);
    // Worked out over both kinds, because clearing one may leave the other set.
    any_ = false;
    for (const auto& v : values_) any_ = any_ || v.size() >= kShortest;
}

namespace {
// Replaces every occurrence of `value` in `text` with its mask.
void maskIn(std::string& text, std::string_view value, std::string_view mask) {
    // Also stops an empty value, which find() would match at each position.
    if (value.size() < KnownSecrets::kShortest) return;
    // The search goes on behind the inserted mask, so the mask itself is not searched.
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + mask.size())) {
        text.replace(at, value.size(), mask);
    }
}
}  // namespace

std::string KnownSecrets::masked(std::string_view text, bool jsonEscaped) const {
    std::string out(text);
    std::lock_guard lock(m_);
    if (!any_) return out;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const std::string mask = maskedSecret(values_[i]);
        maskIn(out, values_[i], mask);
        // The mask gives the size of the raw value, not of its longer escaped form.
        if (jsonEscaped) maskIn(out, escaped_[i], mask);
    }
    return out;
}

std::string withSessionMasked(std::string_view text, std::string_view session) {
    const Engine* engine = Engine::currentOrNull();
    // Here the rest of the text is the value: "sess:abcdef" becomes "sess:<6 bytes>".
    for (std::string_view message : {std::string_view("sess:"), std::string_view("webv_uid:")}) {
        if (text.substr(0, message.size()) == message) {
            // A value a record already masked keeps its size.
            const std::string_view value = text.substr(message.size());
            return std::string(message) + (isMaskedSecret(value) ? std::string(value) : maskedSecret(value));
        }
    }
    std::string out;
    out.reserve(text.size());
    constexpr std::size_t kShortest = KnownSecrets::kShortest;
    std::size_t i = 0;
    while (i < text.size()) {
        // "sess=" or "webv_uid=" at the start of a query parameter.
        bool param = false;
        for (std::string_view name : {std::string_view("sess="), std::string_view("webv_uid=")}) {
            // The name must follow "?" or "&", so the end of a longer name such as "mysess=" does
            // not count.
            if (text.substr(i, name.size()) != name || i == 0 || (text[i - 1] != '?' && text[i - 1] != '&')) continue;
            const std::size_t start = i + name.size();
            std::size_t end = text.find_first_of("&#", start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view value = text.substr(start, end - start);
            out += name;
            out += isMaskedSecret(value) ? std::string(value) : maskedSecret(value);
            // Copying resumes at the delimiter: "?sess=abcd&x=1" becomes "?sess=<4 bytes>&x=1".
            i = end;
            param = true;
            break;
        }
        if (param) continue;
        // The length test also keeps out an empty session, which would match everywhere without
        // moving i forward.
        if (session.size() >= kShortest && text.substr(i, session.size()) == session) {
            out += maskedSecret(session);
            i += session.size();
            continue;
        }
        out += text[i++];
    }
    return engine != nullptr ? engine->knownSecrets().masked(out) : out;
}

namespace {

// `secret` is passed down, so all strings, numbers and booleans below a secret key are masked,
// however deep; null stays null.
void maskJson(nlohmann::ordered_json& v, bool secret) {
    if (v.is_object()) {
        for (auto& [k, child] : v.items()) maskJson(child, secret || isSecretKey(k));
    } else if (v.is_array()) {
        for (auto& child : v) maskJson(child, secret);
    } else if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        v = secret ? maskedSecret(text) : withSessionMasked(text);
    } else if (secret && !v.is_null()) {
        // The size is that of the JSON text: 12345 becomes "<5 bytes>".
        v = maskedSecret(v.dump());
    }
}

}  // namespace

std::string shownAnswer(std::string_view body, std::size_t maxBytes) {
    std::string text;
    // With exceptions turned off, text that is not JSON gives a discarded value and takes the
    // plain text path, as does a lone JSON string or number.
    auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
    if (!doc.is_discarded() && (doc.is_object() || doc.is_array())) {
        maskJson(doc, false);
        text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        text = withSessionMasked(body);
    }
    if (text.size() <= maxBytes) return text;
    // Steps back over UTF-8 continuation bytes. If a three-byte character starts at 199 and the
    // limit is 200, the cut moves to 199 and drops it whole.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(body.size()) + " bytes)";
}

}  // namespace engine
