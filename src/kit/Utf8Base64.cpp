/*
 * Converts text to Base64 and back, cleaning the UTF-8 before encoding and again after decoding,
 * because decoded bytes need not form valid text.
 */
#include "kit/Utf8Base64.h"

#include <stdexcept>

#include "engine/Base64.h"
#include "engine/Url.h"

namespace QuorvelKit {

std::string Utf8Base64::ToBase64(std::string_view s) { return engine::base64Encode(engine::sanitizeUtf8(s)); }

std::string Utf8Base64::FromBase64(std::string_view s) {
    std::string error;
    std::optional<std::string> bytes = engine::base64Decode(s, &error);
    if (!bytes) throw std::invalid_argument(error);
    return engine::sanitizeUtf8(*bytes);
}

}  // namespace QuorvelKit
