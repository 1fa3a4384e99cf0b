/*
 * Delivery finds the object by name, traces the attempt, calls the matching handler on each
 * component that can take it, and then runs any scene load put off meanwhile. The action words
 * live in pointerActionName() alone: the trace writes them and parsePointerAction() compares
 * against them, so the two cannot drift apart.
 */
#include "engine/Pointer.h"

#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Contain.h"
#include "engine/Handle.h"
#include "engine/Scene.h"
#include "engine/Trace.h"

namespace engine {

std::string_view pointerActionName(PointerAction a) {
    switch (a) {
        case PointerAction::Press: return "press";
        case PointerAction::Release: return "release";
        case PointerAction::Click: return "click";
        case PointerAction::DoubleClick: return "double_click";
    }
    // Reached only by a value outside the enumerators.
    return "click";
}

namespace {
// How an error line names the handler that failed.
std::string_view handlerName(PointerAction a) {
    switch (a) {
        case PointerAction::Press: return "onPointerDown";
        case PointerAction::Release: return "onPointerUp";
        case PointerAction::Click: return "onPointerClick";
        case PointerAction::DoubleClick: return "onPointerDoubleClick";
    }
    return "onPointerClick";
}
}  // namespace

// The match is exact, case included, and `out` is left untouched on failure. A new action must
// also join the list below, or its word will not parse.
bool parsePointerAction(std::string_view word, PointerAction& out) {
    for (PointerAction a :
         {PointerAction::Press, PointerAction::Release, PointerAction::Click, PointerAction::DoubleClick}) {
        if (word == pointerActionName(a)) {
            out = a;
            return true;
        }
    }
    return false;
}

bool dispatchPointer(Scene& scene, std::string_view objectName, PointerAction action) {
    SceneObject* obj = scene.find(objectName);
    // Traced before the null check, so a miss is recorded too, with found = false.
    if (traceEnabled()) {
        trace("pointer", {{"object", std::string(objectName)},
                          {"action", std::string(pointerActionName(action))},
                          {"found", obj != nullptr}});
    }
    if (obj == nullptr) return false;
    {
        // The handlers run like hooks: a scene load they ask for waits for
        // them to end, and an exception from one becomes an error line.
        Scene::Busy busy(scene);
        // Handlers may add components or destroy things: collect weak handles first.
        std::vector<Handle<Component>> targets;
        for (const auto& c : obj->components()) {
            if (dynamic_cast<PointerHandler*>(c.get()) != nullptr) targets.emplace_back(c.get());
        }
        for (auto& h : targets) {
            Component* c = h.get();
            // Checked just before each call, since an earlier handler may have destroyed or
            // disabled this component. Components added during delivery are not in the list and
            // get no call.
            if (c == nullptr || !c->enabled() || c->destroyPending()) continue;
            auto* p = dynamic_cast<PointerHandler*>(c);
            // Contained one by one, so a handler that throws does not keep the later ones from
            // running.
            runContained(
                [&] {
                    switch (action) {
                        case PointerAction::Press: p->onPointerDown(); break;
                        case PointerAction::Release: p->onPointerUp(); break;
                        case PointerAction::Click: p->onPointerClick(); break;
                        case PointerAction::DoubleClick: p->onPointerDoubleClick(); break;
                    }
                },
                [&] { return c->describeHook(handlerName(action)); });
        }
    }
    // Has to come after the block, once the Busy guard is gone; `obj` should not be used past this
    // point, as a load may replace the scene's objects.
    scene.runDeferredLoad();
    // True means the object was found, even if none of its components handles pointer input.
    return true;
}

}  // namespace engine
