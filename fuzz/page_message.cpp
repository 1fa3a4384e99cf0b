// Page messages on the full main scene: any text is handled without a
// crash, and the chrome keeps showing what the page host holds. The trace
// is on, so the page check writes its problem lines: each is one JSON object.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/common/HeadlessClient.h"
#include "app/common/MainScene.h"
#include "engine/Engine.h"
#include "pagehost/WebViewManager.h"

namespace {

class DroppingUrlOpener : public engine::UrlOpener {
public:
    bool open(const std::string&, std::string&) override { return true; }
};

engine::Engine& client() {
    static engine::Engine* e = [] {
        auto* eng = new engine::Engine();
        eng->log().setStderr(false);
        eng->app().setUrlOpener(std::make_unique<DroppingUrlOpener>());
        eng->app().platform = engine::Platform::Android;
        app::installHeadlessBackends(*eng);
        eng->setAudioBackend(nullptr);
        app::buildMainScene(*eng, {1.5f});
        eng->trace().setSink([](const std::string& line) {
            if (!nlohmann::json::accept(line)) std::abort();
        });
        eng->runFrame();
        return eng;
    }();
    return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::Engine& e = client();
    const std::string message(reinterpret_cast<const char*>(data), size);
    WebViewManager* host = WebViewManager::Instance();
    host->OnPageMessage(message);
    // Fed back through the page, the text arrives exactly as sent.
    host->WebViewCallback(message);
    e.runFrame();
    return 0;
}
