// Base64 decoding of arbitrary text: never crashes, and whatever it accepts
// encodes back to a text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/Base64.h"
#include "kit/ConvertUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> bytes = engine::base64Decode(text);
    if (bytes) {
        const std::string again = engine::base64Encode(*bytes);
        if (engine::base64Decode(again) != bytes) std::abort();
    }
    try {
        const std::string decoded = QuorvelKit::ConvertUtil::FromBase64(text);
        if (!bytes) std::abort();  // the kit accepts exactly what the codec accepts
        if (QuorvelKit::ConvertUtil::FromBase64(QuorvelKit::ConvertUtil::ToBase64(decoded)) != decoded) std::abort();
    } catch (const std::invalid_argument&) {
        if (bytes) std::abort();
    }
    return 0;
}
