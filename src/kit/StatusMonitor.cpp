/*
 * Measures in Update and draws in a late hook, with the public fields as the link between the two.
 * Awake reads the graphics memory once and registers the hook, whose id OnDestroy uses to remove
 * it. Used memory is refreshed at each draw, just before the text is built.
 */
#include "kit/StatusMonitor.h"

#include <charconv>

#include "engine/Engine.h"
#include "engine/Profiler.h"

namespace QuorvelKit {

namespace {

std::string fixed(float v, int decimals) {
    char buf[64];
    // The conversion ignores the locale and writes no terminating zero, so r.ptr marks the end.
    // The largest float needs 39 digits before the point, which fits in the buffer with the few
    // decimals used here.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

}  // namespace

StatusMonitor* StatusMonitor::Instance() {
    // A failed search is not remembered: while the handle is empty, each call searches the scene
    // again.
    if (!instance) instance = engine::Engine::current().scene().findObjectOfType<StatusMonitor>();
    return instance.get();
}

void StatusMonitor::setMaxMemory() {
    MaxMemory = static_cast<float>(engine::Engine::current().app().graphicsMemorySize);
}

void StatusMonitor::setUseMemory() { UseMemory = ToMegabytes(engine::usedHeapSize()); }

float StatusMonitor::ToMegabytes(std::uint32_t bytes) {
    // The factor is 1/1024, applied twice: 3145728 bytes give 3.0.
    return static_cast<float>(bytes) * 0.0009765625f * 0.0009765625f;
}

void StatusMonitor::setFrameRate() {
    FrameTime += engine::Engine::current().clock().deltaTime();
    ++FrameCount;
    // With frames of 0.4 s the window closes on the third one, at 1.2 s, and FrameRate becomes 3.
    // Until the first window closes it stays 0.
    if (FrameTime >= 1.0f) {
        FrameRate = static_cast<float>(FrameCount);
        FrameCount = 0;
        FrameTime = 0;
    }
}

std::string StatusMonitor::OverlayText() const {
    return "Memory : " + fixed(UseMemory, 3) + " (MB)\n" + "MaxMemory : " + fixed(MaxMemory, 3) + " (MB)\n" +
           "UpdateFps : " + fixed(FrameRate, 1) + "\n";
}

void StatusMonitor::Awake() {
    setMaxMemory();
    engine::Engine& e = engine::Engine::current();
    e.scene().markSurvivesSceneLoad(sceneObject());
    // The hook holds a handle instead of this, and resolves it on each call, so a destroyed
    // monitor is skipped. A disabled one stays registered and draws again once it is active.
    engine::Handle<StatusMonitor> self(this);
    hookId_ = e.addLateHook([self] {
        if (StatusMonitor* m = self.get(); m != nullptr && m->isActiveAndEnabled()) m->DrawOverlay();
    });
}

void StatusMonitor::Update() { setFrameRate(); }

void StatusMonitor::OnDestroy() {
    if (engine::Engine* e = engine::Engine::currentOrNull()) e->removeLateHook(hookId_);
}

void StatusMonitor::DrawOverlay() {
    setUseMemory();
    const std::string text = OverlayText();
    engine::Engine& e = engine::Engine::current();
    const int width = e.app().screen.width;
    const int height = e.app().screen.height;
    engine::Overlay& o = e.overlay();
    o.beginArea({15.0f, static_cast<float>(height / 2 - 30), static_cast<float>(width), static_cast<float>(height)});
    o.beginVertical();
    o.flexibleSpace();
    o.label(text, {0.0f, 1.0f, 1.0f, 1.0f}, static_cast<float>(width));
    o.flexibleSpace();
    o.endVertical();
    o.endArea();
}

}  // namespace QuorvelKit
