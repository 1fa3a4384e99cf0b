// The engine: one scene, its clocks, settings, resources, input, log and
// trace, and the frame loop that drives the components.
//
// One Engine is current at a time (the one most recently constructed that
// still lives); static helpers of the client reach the engine through it.
//
// A frame, in order:
//   1. events queued since the last frame are delivered, one at a time
//      (web view messages, load errors, store events);
//   2. the clocks advance;
//   3. Start() of components that have not started and are active;
//   4. Update() of every active component, in creation order;
//   5. routines waiting for a frame resume;
//   6. late hooks run (overlay drawing, presenting widgets);
//   7. destruction asked for during the frame takes effect;
//   8. a scene load asked for during the frame takes effect.
// An exception thrown by a component's hook, an event or a late hook becomes
// one error line naming it; the frame goes on with the next step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AppInfo.h"
#include "engine/Audio.h"
#include "engine/Clock.h"
#include "engine/Input.h"
#include "engine/Listeners.h"
#include "engine/Log.h"
#include "engine/Overlay.h"
#include "engine/Resources.h"
#include "engine/RoutineScheduler.h"
#include "engine/Scene.h"
#include "engine/Secrets.h"
#include "engine/Settings.h"
#include "engine/Store.h"
#include "engine/Trace.h"
#include "engine/Transfer.h"
#include "engine/WebView.h"

namespace engine {

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& current();
    static Engine* currentOrNull();

    Scene& scene() { return *scene_; }
    Clock& clock() { return clock_; }
    Log& log() { return log_; }
    // The session key and player id to mask in every recorded line.
    KnownSecrets& knownSecrets() { return knownSecrets_; }
    const KnownSecrets& knownSecrets() const { return knownSecrets_; }
    Trace& trace() { return trace_; }
    RoutineScheduler& routines() { return routines_; }
    Settings& settings() { return *settings_; }
    void setSettings(std::unique_ptr<Settings> s) { settings_ = std::move(s); }
    AppInfo& app() { return app_; }
    Input& input() { return input_; }
    Resources& resources() { return resources_; }
    // What late hooks draw over the screen this frame (cleared before them).
    Overlay& overlay() { return overlay_; }

    // Backends the host installs. Without a web view factory no native view
    // can be made; without an audio backend sound goes nowhere.
    void setWebViewFactory(std::unique_ptr<WebViewFactory> f) { webViewFactory_ = std::move(f); }
    WebViewFactory* webViewFactory() { return webViewFactory_.get(); }
    void setAudioBackend(std::unique_ptr<AudioBackend> a) { audio_ = std::move(a); }
    AudioBackend* audio() { return audio_.get(); }
    // The HTTP transfer facility, polled once per frame among the late hooks.
    // Without one no transfer can start.
    void setTransferFactory(std::unique_ptr<TransferFactory> f) {
        if (transferHook_ != 0) removeLateHook(transferHook_);
        transferHook_ = 0;
        transferFactory_ = std::move(f);
        if (transferFactory_) transferHook_ = addLateHook([this] { transferFactory_->poll(); }, "transfers");
    }
    TransferFactory* transferFactory() { return transferFactory_.get(); }
    // The store's in-app billing. Without one the billing adapter has no
    // store to talk to.
    void setStore(std::unique_ptr<StoreBilling> s) { store_ = std::move(s); }
    StoreBilling* store() { return store_.get(); }

    // Queues an event for delivery between frames on the main thread.
    // Safe to call from any thread.
    void post(std::function<void()> event);
    // Delivers the events queued so far, one at a time, in order. Events
    // queued while these run wait for the next call.
    void dispatchEvents();
    // Delivers `event` at once, as dispatchEvents delivers a queued one. For
    // a host between frames with nothing queued (it checks), so that order
    // is kept while the event skips the queue.
    void deliverNow(const std::function<void()>& event);
    bool hasPendingEvents() const;
    // Called (on the posting thread) after each post, so a host that sleeps
    // between frames can wake and deliver events at once.
    void setEventWake(std::function<void()> wake) { eventWake_ = std::move(wake); }

    // Runs one frame (see above).
    void runFrame();

    // Whether nothing went on since the last call that the frames after it
    // could act on: no event delivered, no component started or destroyed,
    // no scene load, no routine waiting on frames, no key held, no transfer
    // running, no overlay drawn and nobody asking for frames (wantFrames).
    // A host whose frames find nothing to do may then run them slower until
    // something happens. Each call starts a new span.
    bool takeQuiet();
    // Keeps the frames that follow at the full rate: for work of a frame
    // that waits on later frames (a deadline, an animation, answers held
    // back for some frames). Main thread only.
    void wantFrames() { active_ = true; }

    // Hooks run near the end of every frame, after routines (overlay, presenters).
    // `name` names the hook in the error line when it throws.
    int addLateHook(std::function<void()> hook, std::string name = {});
    void removeLateHook(int id);

    // Whether the caller runs on the thread that created the engine.
    bool onMainThread() const;

private:
    void runFramePhases();
    void deliver();

    KnownSecrets knownSecrets_;
    Log log_;
    Trace trace_;
    Clock clock_;
    RoutineScheduler routines_;
    AppInfo app_;
    Input input_;
    Resources resources_;
    Overlay overlay_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<WebViewFactory> webViewFactory_;
    std::unique_ptr<AudioBackend> audio_;
    std::unique_ptr<TransferFactory> transferFactory_;
    int transferHook_ = 0;
    std::unique_ptr<StoreBilling> store_;
    std::unique_ptr<Scene> scene_;

    mutable std::mutex eventsMutex_;
    std::vector<std::function<void()>> queued_;
    std::vector<std::function<void()>> delivering_;
    std::function<void()> eventWake_;

    Listeners<> lateHooks_;

    bool active_ = true;  // something went on in the current span (takeQuiet)
    std::uint64_t sceneChanges_ = 0;

    Engine* previous_ = nullptr;
    std::thread::id mainThread_;
};

}  // namespace engine
