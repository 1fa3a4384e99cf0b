// The page check on any text: a message (and the address of the page that
// sent it) is read against the key table and, when it is a problem, written
// to the trace, without a crash; every problem line is one JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/common/HeadlessClient.h"
#include "app/common/MainScene.h"
#include "engine/Engine.h"
#include "pagehost/PageProblems.h"

namespace {

engine::Engine& client() {
    static engine::Engine* e = [] {
        auto* eng = new engine::Engine();
        eng->log().setStderr(false);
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The first line is the page's address, the rest the message.
    const std::size_t cut = text.find('\n');
    const std::string page = cut == std::string::npos ? std::string() : text.substr(0, cut);
    const std::string message = cut == std::string::npos ? text : text.substr(cut + 1);
    pagehost::PageProblems::current().checkMessage(message, page);
    pagehost::PageProblems::current().refusedSender(page, message);
    if (pagehost::PageProblems::current().total() > 100000) pagehost::PageProblems::current().reset();
    e.runFrame();
    return 0;
}
