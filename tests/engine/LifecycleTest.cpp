// Scene objects, components and their lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Pointer.h"
#include "engine/Widgets.h"

namespace {

using engine::Component;
using engine::Engine;
using engine::SceneObject;

// Records every lifecycle call in a shared journal.
struct Journal {
    // One list for all probes of a test, so it shows the order of calls across components as well
    // as within one.
    std::vector<std::string> calls;
};

// Writes "tag.Hook" for each hook that runs. Several probes may share a tag, so the updates
// counter tells what happened to a single one.
class Probe : public Component {
public:
    Probe(Journal& j, std::string tag) : j_(j), tag_(std::move(tag)) {}
    int updates = 0;

protected:
    void Awake() override { j_.calls.push_back(tag_ + ".Awake"); }
    void Start() override { j_.calls.push_back(tag_ + ".Start"); }
    void Update() override {
        ++updates;
        j_.calls.push_back(tag_ + ".Update");
    }
    void OnDestroy() override { j_.calls.push_back(tag_ + ".OnDestroy"); }

private:
    Journal& j_;
    std::string tag_;
};

TEST(Lifecycle, AwakeAtAddStartBeforeFirstUpdateThenEveryFrame) {
    Engine e;
    Journal j;
    SceneObject& o = e.scene().createObject("A");
    o.addComponent<Probe>(j, "a");
    // Awake has already run inside addComponent, before any frame.
    EXPECT_EQ(j.calls, (std::vector<std::string>{"a.Awake"}));
    e.runFrame();
    e.runFrame();
    EXPECT_EQ(j.calls, (std::vector<std::string>{"a.Awake", "a.Start", "a.Update", "a.Update"}));
}

TEST(Lifecycle, InactiveObjectsAndDisabledComponentsDoNotRun) {
    Engine e;
    Journal j;
    SceneObject& parent = e.scene().createObject("P");
    SceneObject& child = e.scene().createObject("C", &parent);
    auto& p = child.addComponent<Probe>(j, "c");
    // The child's own flag stays on; switching off the parent alone must stop it. Start is put
    // off, not lost: it runs in the first frame in which the object is active again.
    parent.setActive(false);
    e.runFrame();
    EXPECT_FALSE(p.started());
    EXPECT_EQ(p.updates, 0);
    parent.setActive(true);
    e.runFrame();
    EXPECT_TRUE(p.started());
    EXPECT_EQ(p.updates, 1);
    p.setEnabled(false);
    e.runFrame();
    EXPECT_EQ(p.updates, 1);
}

TEST(Lifecycle, DestroyTakesEffectAtTheEndOfTheFrame) {
    Engine e;
    Journal j;
    SceneObject& o = e.scene().createObject("A");
    auto& p = o.addComponent<Probe>(j, "a");
    // The references p and o dangle once the object is freed, so the later checks go through
    // handles.
    engine::Handle<Probe> h(&p);
    engine::Handle<SceneObject> ho(&o);
    e.runFrame();
    // This only marks the object. The first frame has already logged one a.Update; the second
    // frame adds none and frees the object at its end.
    e.scene().destroy(o);
    // Still there until the frame ends, but no longer found or updated.
    EXPECT_TRUE(h);
    EXPECT_EQ(e.scene().find("A"), nullptr);
    e.runFrame();
    EXPECT_FALSE(h);
    EXPECT_FALSE(ho);
    EXPECT_EQ(j.calls.back(), "a.OnDestroy");
    EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), "a.Update"), 1)
        << "a component whose destruction was asked for is not updated again";
    EXPECT_EQ(e.scene().objectCount(), 0u);
}

TEST(Lifecycle, DestroyingOneComponentKeepsTheObject) {
    Engine e;
    Journal j;
    SceneObject& o = e.scene().createObject("A");
    auto& a = o.addComponent<Probe>(j, "a");
    o.addComponent<Probe>(j, "b");
    engine::Handle<Probe> ha(&a);
    e.scene().destroy(a);
    e.runFrame();
    EXPECT_FALSE(ha);
    ASSERT_EQ(o.components().size(), 1u);
    // Only "b" can be found here, since the handle to "a" is empty and one component is left.
    EXPECT_NE(o.getComponent<Probe>(), nullptr);
    EXPECT_EQ(e.scene().find("A"), &o);
}

TEST(Lifecycle, DestroyingAParentDestroysItsChildrenAndTheirHandlesEmpty) {
    Engine e;
    Journal j;
    SceneObject& p = e.scene().createObject("P");
    SceneObject& c = e.scene().createObject("C", &p);
    auto& probe = c.addComponent<Probe>(j, "c");
    engine::Handle<Probe> h(&probe);
    // Only the parent is named; the child and its probe must go with it in the same frame.
    e.scene().destroy(p);
    e.runFrame();
    EXPECT_FALSE(h);
    EXPECT_EQ(e.scene().objectCount(), 0u);
}

// A component that asks for more destruction from OnDestroy.
class Chain : public Component {
public:
    // Set by the test after adding; null means that nothing more is destroyed.
    SceneObject* next = nullptr;

protected:
    // The request arrives while destruction is already under way, so that work has to go on until
    // no requests are left, not just through those it began with.
    void OnDestroy() override {
        if (next) sceneObject().scene().destroy(*next);
    }
};

TEST(Lifecycle, DestructionAskedForInOnDestroyHappensInTheSameFrame) {
    Engine e;
    SceneObject& a = e.scene().createObject("A");
    SceneObject& b = e.scene().createObject("B");
    a.addComponent<Chain>().next = &b;
    e.scene().destroy(a);
    e.runFrame();
    EXPECT_EQ(e.scene().objectCount(), 0u);
}

// Adds a new component and object while the frame runs.
class Spawner : public Component {
public:
    // Set only after addComponent returns, which is after Awake has run, so Update is the place to
    // use it.
    Journal* j = nullptr;

protected:
    void Update() override {
        // Without the flag every frame would add another object.
        if (spawned_) return;
        spawned_ = true;
        sceneObject().scene().createObject("Spawned").addComponent<Probe>(*j, "s");
    }

private:
    bool spawned_ = false;
};

TEST(Lifecycle, ComponentsAddedDuringAFrameStartOnTheNextFrame) {
    Engine e;
    Journal j;
    e.scene().createObject("S").addComponent<Spawner>().j = &j;
    e.runFrame();
    // The new probe wakes at once, in the middle of the frame, but its Start and Update wait for
    // the next frame.
    EXPECT_EQ(j.calls, (std::vector<std::string>{"s.Awake"}));
    e.runFrame();
    EXPECT_EQ(j.calls, (std::vector<std::string>{"s.Awake", "s.Start", "s.Update"}));
}

// Adds many components from Start and from Update, so the registry's storage
// moves while the walks over it run.
class Flood : public Component {
public:
    Journal* j = nullptr;
    // The test reads these pointers a frame later, so growth may move the registry's storage but
    // not the components themselves.
    std::vector<Probe*> spawned;

protected:
    void Start() override { spawn("start"); }
    void Update() override {
        // Start has added 200 by now, so the first Update adds 200 more and later ones see 400 and
        // stop.
        if (spawned.size() < 400) spawn("update");
    }

private:
    void spawn(const std::string& tag) {
        for (int i = 0; i < 200; ++i) spawned.push_back(&sceneObject().addComponent<Probe>(*j, tag));
    }
};

TEST(Lifecycle, TheFrameWalksStaySoundWhileComponentsAreAddedInBulk) {
    Engine e;
    Journal j;
    auto& flood = e.scene().createObject("F").addComponent<Flood>();
    flood.j = &j;
    e.runFrame();
    ASSERT_EQ(flood.spawned.size(), 400u);
    for (Probe* p : flood.spawned) EXPECT_FALSE(p->started());
    e.runFrame();
    for (Probe* p : flood.spawned) {
        EXPECT_TRUE(p->started());
        EXPECT_EQ(p->updates, 1);
    }
    // The 400 probes and the Flood itself.
    EXPECT_EQ(e.scene().componentCount(), 401u);
}

TEST(Find, ByNameAndTypeSkipInactiveAndDestroyed) {
    Engine e;
    Journal j;
    // Created first under the same name, so a search that forgot to skip inactive objects would
    // return this one.
    SceneObject& off = e.scene().createObject("Panel");
    off.addComponent<Probe>(j, "off");
    off.setActive(false);
    SceneObject& parent = e.scene().createObject("Parent");
    SceneObject& on = e.scene().createObject("Panel", &parent);
    auto& onProbe = on.addComponent<Probe>(j, "on");

    EXPECT_EQ(e.scene().find("Panel"), &on);
    EXPECT_EQ(e.scene().findObjectOfType<Probe>(), &onProbe);
    // The object's own flag is still on; an inactive parent is enough to hide it from both
    // searches.
    parent.setActive(false);
    EXPECT_EQ(e.scene().find("Panel"), nullptr);
    EXPECT_EQ(e.scene().findObjectOfType<Probe>(), nullptr);
    parent.setActive(true);
    // No frame runs after this: the request alone hides the object.
    e.scene().destroy(on);
    EXPECT_EQ(e.scene().findObjectOfType<Probe>(), nullptr);
}

TEST(SceneLoad, OnlyMarkedObjectsSurviveAndTheNewSceneIsBuilt) {
    Engine e;
    Journal j;
    SceneObject& keep = e.scene().createObject("Keep");
    e.scene().createObject("KeepChild", &keep);
    e.scene().createObject("Drop").addComponent<Probe>(j, "drop");
    // Only the parent is marked; KeepChild survives because it hangs below it.
    e.scene().markSurvivesSceneLoad(keep);
    // Outside a frame the load happens at once, so the checks below need no runFrame.
    e.scene().load([](engine::Scene& s) { s.createObject("Fresh"); });
    EXPECT_NE(e.scene().find("Keep"), nullptr);
    EXPECT_NE(e.scene().find("KeepChild"), nullptr);
    EXPECT_NE(e.scene().find("Fresh"), nullptr);
    EXPECT_EQ(e.scene().find("Drop"), nullptr);
    EXPECT_EQ(j.calls.back(), "drop.OnDestroy");
}

// Attaches a child object and a component to its own object from OnDestroy.
class Reviver : public Component {
public:
    Journal* j = nullptr;

protected:
    // Both additions come when the object's destruction has begun. They must be destroyed along
    // with it, or the scene would keep a child and a component whose owner is gone.
    void OnDestroy() override {
        SceneObject& self = sceneObject();
        self.scene().createObject("LateChild", &self).addComponent<Probe>(*j, "lateChild");
        self.addComponent<Probe>(*j, "late");
    }
};

TEST(Lifecycle, WhatOnDestroyAttachesToItsDyingObjectIsDestroyedWithIt) {
    // Both ways in: destruction at the end of a frame, and a scene load.
    for (bool byLoad : {false, true}) {
        SCOPED_TRACE(byLoad ? "scene load" : "end of frame");
        Engine e;
        // The errors are expected here, so they are kept off stderr and read from the capture
        // instead.
        e.log().setStderr(false);
        engine::LogCapture cap;
        Journal j;
        SceneObject& o = e.scene().createObject("Dying");
        o.addComponent<Reviver>().j = &j;
        e.scene().createObject("Other").addComponent<Probe>(j, "other");
        e.runFrame();
        if (byLoad) {
            // A null builder leaves an empty scene, so "Other" goes too and the counts below are
            // 0. Destroying only "Dying" leaves "Other" and its probe, so they are 1.
            e.scene().load(nullptr);
        } else {
            e.scene().destroy(o);
            e.runFrame();
        }
        EXPECT_EQ(e.scene().find("Dying"), nullptr);
        EXPECT_EQ(e.scene().find("LateChild"), nullptr);
        EXPECT_EQ(e.scene().objectCount(), byLoad ? 0u : 1u);
        EXPECT_EQ(e.scene().componentCount(), byLoad ? 0u : 1u);
        for (const char* tag : {"late", "lateChild"}) {
            // The late probes get exactly one OnDestroy, and no Start since no frame reaches them
            // alive.
            EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), std::string(tag) + ".OnDestroy"), 1) << tag;
            EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), std::string(tag) + ".Start"), 0) << tag;
        }
        // One error for the child object and one for the component added to the dying object
        // itself. The probe on LateChild adds no third.
        ASSERT_EQ(cap.errors().size(), 2u);
        EXPECT_NE(cap.errors()[0].find("'LateChild' created under 'Dying' while it is being destroyed"),
                  std::string::npos)
            << cap.errors()[0];
        EXPECT_NE(cap.errors()[1].find("added to 'Dying' while it is being destroyed"), std::string::npos)
            << cap.errors()[1];
        // The registry holds no freed component: later frames walk it safely.
        e.runFrame();
        e.runFrame();
    }
}

TEST(Lifecycle, ObjectsAddedUnderAnObjectAwaitingDestructionAreNotFound) {
    Engine e;
    e.log().setStderr(false);
    engine::LogCapture cap;
    Journal j;
    SceneObject& p = e.scene().createObject("P");
    // Destruction is asked for but has not begun, which is what separates this from additions made
    // in OnDestroy. The new child takes over the pending state, so it wakes, is never started and
    // goes at the end of the frame.
    e.scene().destroy(p);
    SceneObject& c = e.scene().createObject("C", &p);
    c.addComponent<Probe>(j, "c");
    EXPECT_TRUE(c.destroyPending());
    EXPECT_EQ(e.scene().find("C"), nullptr);
    EXPECT_EQ(e.scene().findObjectOfType<Probe>(), nullptr);
    e.runFrame();
    EXPECT_EQ(e.scene().objectCount(), 0u);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"c.Awake", "c.OnDestroy"}));
    EXPECT_TRUE(cap.errors().empty()) << "asked for before its destruction began: not an error";
}

// Loads another scene from Update, once.
class Loader : public Component {
public:
    Journal* j = nullptr;
    int loads = 0;

protected:
    void Update() override {
        // Counts every update but loads on the first only; otherwise a Loader that lived on would
        // replace the scene again each frame.
        if (loads++ > 0) return;
        // The builder runs later, when this component's scene is being replaced, so it captures
        // the journal pointer and not the component.
        Journal* journal = j;
        sceneObject().scene().load(
            [journal](engine::Scene& s) { s.createObject("Fresh").addComponent<Probe>(*journal, "fresh"); });
        // Still running in the old scene: the load waits for the frame's end.
        j->calls.push_back(sceneObject().scene().find("Fresh") == nullptr ? "load waits" : "load ran");
    }
};

TEST(SceneLoad, AskedForDuringAFrameHappensAtItsEndAndEveryoneUpdatesOnce) {
    Engine e;
    Journal j;
    std::vector<Probe*> before, after;
    // Three probes are created before the Loader and three after it, to show that a load asked for
    // midway neither cuts the frame short nor updates anyone twice.
    for (int i = 0; i < 3; ++i) before.push_back(&e.scene().createObject("B").addComponent<Probe>(j, "b"));
    SceneObject& keep = e.scene().createObject("Keep");
    e.scene().markSurvivesSceneLoad(keep);
    Probe& kept = keep.addComponent<Probe>(j, "kept");
    e.scene().createObject("L").addComponent<Loader>().j = &j;
    for (int i = 0; i < 3; ++i) after.push_back(&e.scene().createObject("A").addComponent<Probe>(j, "a"));
    // Shows that the marked object was kept, not destroyed and made anew.
    engine::Handle<Probe> survivor(&kept);
    e.runFrame();

    EXPECT_EQ(kept.updates, 1);
    EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), "load waits"), 1);
    EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), "load ran"), 0);
    for (const char* tag : {"b", "a"}) {
        EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), std::string(tag) + ".Update"), 3) << tag;
        EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), std::string(tag) + ".OnDestroy"), 3) << tag;
    }
    // Every update of the frame came before the first destruction of the load.
    auto afterLastUpdate = std::find(j.calls.rbegin(), j.calls.rend(), "a.Update").base();
    auto firstDestroy = std::find(j.calls.begin(), j.calls.end(), "b.OnDestroy");
    // base() of the reverse search points one past the last a.Update, so the two positions are
    // equal when the first destruction follows it directly.
    EXPECT_LE(afterLastUpdate - j.calls.begin(), firstDestroy - j.calls.begin());
    EXPECT_TRUE(survivor);
    EXPECT_NE(e.scene().find("Fresh"), nullptr);
    // Keep and Fresh; the B, A and L objects are gone.
    EXPECT_EQ(e.scene().objectCount(), 2u);
    e.runFrame();
    EXPECT_EQ(kept.updates, 2);
    EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), "fresh.Update"), 1);
}

TEST(SceneLoad, AskedForTwiceInAFrameTheLastOneIsBuilt) {
    Engine e;
    int built = 0;
    // Posted events are delivered inside runFrame, so both loads wait for the end of the frame and
    // the second request replaces the first. The counter shows that the first builder never ran,
    // which is more than its object being missing.
    e.post([&] { e.scene().load([&](engine::Scene& s) { s.createObject("First"), ++built; }); });
    e.post([&] { e.scene().load([&](engine::Scene& s) { s.createObject("Second"), ++built; }); });
    e.runFrame();
    EXPECT_EQ(built, 1);
    EXPECT_EQ(e.scene().find("First"), nullptr);
    EXPECT_NE(e.scene().find("Second"), nullptr);
}

// Throws from the hook it is told to, every time that hook runs.
class Thrower : public Component {
public:
    Thrower(Journal& j, std::string hook) : j_(j), hook_(std::move(hook)) {}

protected:
    void Awake() override { step("Awake"); }
    void Start() override { step("Start"); }
    void Update() override { step("Update"); }
    void OnDestroy() override { step("OnDestroy"); }

private:
    void step(const std::string& hook) {
        // Logged before the throw, so that failing calls are counted as well.
        j_.calls.push_back("t." + hook);
        if (hook == hook_) throw std::runtime_error("broke in " + hook);
    }
    Journal& j_;
    std::string hook_;
};

TEST(HookFailures, AnExceptionFromAComponentHookIsOneErrorLineAndTheFrameGoesOn) {
    for (const std::string hook : {"Awake", "Start", "Update", "OnDestroy"}) {
        SCOPED_TRACE(hook);
        Engine e;
        e.log().setStderr(false);
        engine::LogCapture cap;
        Journal j;
        SceneObject& o = e.scene().createObject("Breaker");
        // With "Awake" the exception is thrown inside addComponent, which must contain it and
        // still return for the next line to run.
        o.addComponent<Thrower>(j, hook);
        o.addComponent<Probe>(j, "p");
        engine::Handle<SceneObject> handle(&o);
        e.runFrame();
        e.runFrame();
        // A component that has failed is neither removed nor disabled: it updates in both frames
        // and gets its OnDestroy like the probe beside it.
        e.scene().destroy(o);
        e.runFrame();
        // The failing component went through every hook; the other one too.
        EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), "t.Update"), 2);
        EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), "t.OnDestroy"), 1);
        EXPECT_EQ(std::count(j.calls.begin(), j.calls.end(), "p.Update"), 2);
        EXPECT_EQ(j.calls.back(), "p.OnDestroy");
        EXPECT_FALSE(handle);
        EXPECT_EQ(e.scene().componentCount(), 0u);
        const std::string line = hook + " of (anonymous namespace)::Thrower on 'Breaker' failed: broke in " + hook;
        // Update runs in two frames and fails in both, giving two equal lines; each of the other
        // hooks runs once and gives one.
        EXPECT_EQ(cap.errors(), std::vector<std::string>(hook == "Update" ? 2 : 1, line));
    }
}

// Starts a routine that throws on its second frame.
class RoutineThrower : public Component {
protected:
    void Start() override {
        // The closure dies at the end of this statement while the coroutine lives on, so it
        // captures nothing; a captured value would be read through a dead object.
        startRoutine([]() -> engine::Routine {
            // Suspends first, so the exception appears when the engine resumes the routine and not
            // inside Start.
            co_await engine::NextFrame();
            throw std::runtime_error("routine broke");
        }());
    }
};

TEST(HookFailures, PostedEventsLateHooksAndRoutinesAreContainedToo) {
    Engine e;
    e.log().setStderr(false);
    engine::LogCapture cap;
    std::vector<std::string> ran;
    e.post([] { throw std::runtime_error("event broke"); });
    e.post([&] { ran.push_back("next event"); });
    // An int has no what() to report, so the message can only say what kind of exception it was.
    // The second argument is the name shown in that message.
    e.addLateHook([] { throw 42; }, "overlay");
    e.addLateHook([&] { ran.push_back("next hook"); });
    e.scene().createObject("R").addComponent<RoutineThrower>();
    e.runFrame();
    e.runFrame();
    EXPECT_EQ(ran, (std::vector<std::string>{"next event", "next hook", "next hook"}));
    // The hook fails in both frames and stays registered. In the second frame the routine's line
    // comes before the hook's, as routines are resumed before late hooks run.
    EXPECT_EQ(cap.errors(), (std::vector<std::string>{
                                "posted event failed: event broke",
                                "late hook 'overlay' failed with an exception that is not a std::exception",
                                "routine of (anonymous namespace)::RoutineThrower on 'R' failed: routine broke",
                                "late hook 'overlay' failed with an exception that is not a std::exception",
                            }));
}

TEST(HookFailures, PointerHandlersAreContainedAndASceneLoadTheyAskForWaitsForThemToEnd) {
    Engine e;
    e.log().setStderr(false);
    engine::LogCapture cap;
    SceneObject& o = e.scene().createObject("Button");
    auto& button = o.addComponent<engine::Button>();
    std::vector<std::string> ran;
    button.addClickHandler([&] {
        // No frame is running here, yet the load must still wait: done at once, it would destroy
        // the button and the handler that is executing.
        e.scene().load([](engine::Scene& s) { s.createObject("Loaded"); });
        ran.push_back(e.scene().find("Button") != nullptr ? "still here" : "gone");
        throw std::runtime_error("handler broke");
    });
    button.addClickHandler([&] { ran.push_back("next handler"); });
    EXPECT_TRUE(engine::dispatchPointer(e.scene(), "Button", engine::PointerAction::Click));
    EXPECT_EQ(ran, (std::vector<std::string>{"still here", "next handler"}));
    // The load is finished by the time dispatchPointer returns, without a runFrame. The references
    // o and button are dead by now, so the scene is searched by name.
    EXPECT_EQ(e.scene().find("Button"), nullptr);
    EXPECT_NE(e.scene().find("Loaded"), nullptr);
    EXPECT_EQ(cap.errors(),
              (std::vector<std::string>{"click handler of engine::Button on 'Button' failed: handler broke"}));
}

}  // namespace
