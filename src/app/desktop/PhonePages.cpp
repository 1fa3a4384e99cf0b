#include "app/desktop/PhonePages.h"

namespace app {

std::string phoneUserAgent(engine::Platform platform, std::string_view clientVersion) {
    // The engine's part is WebKit's own frozen token, as its default agent
    // has it; "Mobile" is what servers look for to tell a phone.
    const std::string engine = "AppleWebKit/605.1.15 (KHTML, like Gecko)";
    const std::string client = "Quorvel/" + std::string(clientVersion);
    switch (platform) {
        case engine::Platform::Android:
            return "Mozilla/5.0 (Linux; Android 14; Quorvel Desktop) " + engine + " Mobile Safari/605.1.15 " + client;
        case engine::Platform::IPhone:
            return "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) " + engine + " Mobile/15E148 " + client;
        case engine::Platform::Other: break;
    }
    return {};
}

bool touchEmulationFor(std::string_view setting, engine::Platform platform) {
    if (setting == "on") return true;
    if (setting == "off") return false;
    return platform == engine::Platform::Android;
}

}  // namespace app
