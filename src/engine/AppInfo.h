// What the app knows of the device it runs on, and the system operations it
// may ask for (opening an address with the system's handler).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class Platform { Android, IPhone, Other };

// "android", "iphone", "other"; parsePlatform() takes the same words.
std::string_view platformName(Platform p);
bool parsePlatform(std::string_view word, Platform& out);

// Opens an address with the system's handler for it.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False (and the reason in `error`) when no handler took the address.
    virtual bool open(const std::string& url, std::string& error) = 0;
};

// Records the addresses instead of opening them (the headless host, tests).
class RecordingUrlOpener : public UrlOpener {
public:
    bool open(const std::string& url, std::string& error) override;
    std::vector<std::string> opened;
};

struct Screen {
    int width = 1080;  // pixels
    int height = 1920;
};

class AppInfo {
public:
    AppInfo();

    Platform platform = Platform::Other;
    std::string osDescription;  // e.g. "Linux 6.1.0 x86_64"
    std::string deviceModel;    // e.g. the machine's product name
    Screen screen;
    // Graphics memory in megabytes; 0 when the platform cannot tell (the
    // headless host, and desktops whose driver does not report it).
    int graphicsMemorySize = 0;

    // Opens `url` with the system; one error line when that fails. The
    // trace records it with the session key masked (withSessionMasked: the
    // value of a "sess=" parameter, and `knownSession` wherever it occurs).
    void openUrl(const std::string& url, std::string_view knownSession = {});
    void setUrlOpener(std::unique_ptr<UrlOpener> opener) { opener_ = std::move(opener); }
    UrlOpener& urlOpener() { return *opener_; }

    // Whether the app is in the foreground (its window the active one), as
    // the host tells; each return to the foreground is counted, so a
    // component can act once per return.
    void setForeground(bool on) {
        if (on && !foreground_) ++returns_;
        foreground_ = on;
    }
    bool foreground() const { return foreground_; }
    std::uint64_t returnsToForeground() const { return returns_; }

private:
    bool foreground_ = true;
    std::uint64_t returns_ = 0;
    std::unique_ptr<UrlOpener> opener_;
};

}  // namespace engine
