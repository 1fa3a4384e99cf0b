#include "engine/Pointer.h"

#include <string>
#include <vector>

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
    return "click";
}

bool parsePointerAction(std::string_view word, PointerAction& out) {
    for (PointerAction a : {PointerAction::Press, PointerAction::Release, PointerAction::Click,
                            PointerAction::DoubleClick}) {
        if (word == pointerActionName(a)) {
            out = a;
            return true;
        }
    }
    return false;
}

bool dispatchPointer(Scene& scene, std::string_view objectName, PointerAction action) {
    SceneObject* obj = scene.find(objectName);
    if (traceEnabled()) {
        trace("pointer", {{"object", std::string(objectName)},
                          {"action", std::string(pointerActionName(action))},
                          {"found", obj != nullptr}});
    }
    if (obj == nullptr) return false;
    // Handlers may add components or destroy things: collect weak handles first.
    std::vector<Handle<Component>> targets;
    for (const auto& c : obj->components()) {
        if (dynamic_cast<PointerHandler*>(c.get()) != nullptr) targets.emplace_back(c.get());
    }
    for (auto& h : targets) {
        Component* c = h.get();
        if (c == nullptr || !c->enabled() || c->destroyPending()) continue;
        auto* p = dynamic_cast<PointerHandler*>(c);
        switch (action) {
            case PointerAction::Press: p->onPointerDown(); break;
            case PointerAction::Release: p->onPointerUp(); break;
            case PointerAction::Click: p->onPointerClick(); break;
            case PointerAction::DoubleClick: p->onPointerDoubleClick(); break;
        }
    }
    return true;
}

}  // namespace engine
