/*
 * Describes the device from Linux sources when constructed and opens addresses through a
 * replaceable opener. A new AppInfo starts with the recording opener, so addresses are only
 * collected until setUrlOpener installs another. A failed open is logged, not reported to the
 * caller.
 */
#include "engine/AppInfo.h"

#include <sys/utsname.h>

#include <fstream>

#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"
#include "engine/Url.h"

namespace engine {

std::string_view platformName(Platform p) {
    switch (p) {
        case Platform::Android: return "android";
        case Platform::IPhone: return "iphone";
        case Platform::Other: return "other";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "other";
}

bool parsePlatform(std::string_view word, Platform& out) {
    if (word == "android") {
        out = Platform::Android;
    } else if (word == "iphone") {
        out = Platform::IPhone;
    } else if (word == "other") {
        out = Platform::Other;
    } else {
        // An unknown word leaves out unchanged, so the caller keeps its earlier value.
        return false;
    }
    return true;
}

bool RecordingUrlOpener::open(const std::string& url, std::string&) {
    opened.push_back(url);
    return true;
}

// A file that cannot be read gives empty text, which the constructor replaces with "Linux PC".
static std::string readFirstLine(const char* path) {
    std::ifstream f(path);
    std::string line;
    if (f) std::getline(f, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    return line;
}

AppInfo::AppInfo() : opener_(std::make_unique<RecordingUrlOpener>()) {
    utsname u{};
    // If the call fails, osDescription stays empty.
    if (uname(&u) == 0) {
        osDescription = std::string(u.sysname) + " " + u.release + " " + u.machine;
    }
    deviceModel = readFirstLine("/sys/class/dmi/id/product_name");
    if (deviceModel.empty()) deviceModel = "Linux PC";
}

void AppInfo::openUrl(const std::string& url, std::string_view knownSession) {
    std::string error;
    const bool ok = opener_->open(url, error);
    if (traceEnabled()) trace("url_opened", {{"url", withSessionMasked(url, knownSession)}, {"ok", ok}});
    if (!ok) logError("cannot open " + urlForMessage(url) + ": " + error);
}

}  // namespace engine
