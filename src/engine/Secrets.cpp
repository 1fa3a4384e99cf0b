#include "engine/Secrets.h"

#include <openssl/evp.h>

#include <algorithm>

namespace engine {

bool isSecretKey(std::string_view key) {
    return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::string maskedSecret(std::string_view value) {
    if (value.empty()) return {};
    return "<" + std::to_string(value.size()) + " bytes>";
}

std::string secretDigest(std::string_view value) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(value.data(), value.size(), digest, &size, EVP_sha256(), nullptr) != 1) size = 0;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kSecretDigestPrefix);
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

std::string shownValue(std::string_view key, std::string_view value) {
    return isSecretKey(key) ? maskedSecret(value) : std::string(value);
}

std::string withSessionMasked(std::string_view text, std::string_view session) {
    constexpr std::string_view kMessage = "sess:";
    if (text.substr(0, kMessage.size()) == kMessage) {
        return std::string(kMessage) + maskedSecret(text.substr(kMessage.size()));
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
            out += kParam;
            out += maskedSecret(text.substr(start, end - start));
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

}  // namespace engine
