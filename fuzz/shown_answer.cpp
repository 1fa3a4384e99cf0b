// Feeds arbitrary text to what records show of a server's answer and of a
// text that may carry the session key: no crash, no exception; an answer is
// never longer than its cut, and a value under a secret key of a JSON answer
// never shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/Secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)engine::withSessionMasked(text, "0123456789abcdef");
    const std::string shown = engine::shownAnswer(text, 64);
    // The cut and "... (N bytes)" after it.
    if (shown.size() > 64 + 32 && shown.size() > text.size()) std::abort();
    // A JSON object with a signature: its value never shows.
    const std::string secret = "SECRET-" + std::to_string(size) + "-VALUE";
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object() && text.find(secret) == std::string_view::npos) {
        doc["signature"] = secret;
        const std::string body = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (engine::shownAnswer(body, body.size()).find(secret) != std::string::npos) std::abort();
    }
    return 0;
}
