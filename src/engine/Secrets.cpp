#include "engine/Secrets.h"

#include <algorithm>

namespace engine {

bool isSecretKey(std::string_view key) {
    return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::string maskedSecret(std::string_view value) {
    if (value.empty()) return {};
    return "<" + std::to_string(value.size()) + " bytes>";
}

std::string shownValue(std::string_view key, std::string_view value) {
    return isSecretKey(key) ? maskedSecret(value) : std::string(value);
}

}  // namespace engine
