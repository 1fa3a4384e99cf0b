#include "app/desktop/DesktopScenarioHost.h"

#include "engine/Log.h"

namespace app {

void DesktopScenarioHost::runFrames(std::uint64_t frames, engine::Pacing) {
    // Generous: a frame takes 1/60 s unless the machine is very busy.
    const double timeout = 10.0 + static_cast<double>(frames) / 10.0;
    if (!host_.window().runFrames(frames, timeout) && !host_.window().closed()) {
        engine::logError("scenario: the window ran fewer frames than asked within " + std::to_string(timeout) + " s");
    }
}

void DesktopScenarioHost::runFor(double seconds, engine::Pacing) { host_.window().runFor(seconds); }

void DesktopScenarioHost::pageMessage(const std::string& text) {
    if (auto* view = host_.webViews().currentView()) {
        view->deliverMessage(text);
    } else {
        engine::logError("scenario: no web view to deliver a page message to");
    }
}

void DesktopScenarioHost::loadError(const std::string& errorNumber) {
    if (auto* view = host_.webViews().currentView()) {
        view->deliverLoadError(errorNumber);
    } else {
        engine::logError("scenario: no web view to deliver a load error to");
    }
}

bool DesktopScenarioHost::pointer(const std::string& objectName, engine::PointerAction action) {
    if (objectName != "RetryButton") return ScenarioHost::pointer(objectName, action);
    // Only a click presses it; a press or release alone does nothing.
    if (action != engine::PointerAction::Click) return host_.window().failurePanelShown();
    return host_.window().pressRetry();
}

}  // namespace app
