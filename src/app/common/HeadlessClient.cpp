/*
 * Gives an engine its headless web view and audio backends, keeping plain pointers for the caller.
 */
#include "app/common/HeadlessClient.h"

namespace app {

HeadlessBackends installHeadlessBackends(engine::Engine& e) {
    HeadlessBackends b;
    auto webView = std::make_unique<platform::headless::ScriptedWebViewFactory>(e);
    // Taken before the move, which leaves the local pointer null.
    b.webView = webView.get();
    e.setWebViewFactory(std::move(webView));
    auto audio = std::make_unique<platform::headless::RecordingAudioBackend>();
    b.audio = audio.get();
    e.setAudioBackend(std::move(audio));
    return b;
}

}  // namespace app
