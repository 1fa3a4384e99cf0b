// Pointer input on named scene objects: press, release, click and double
// click. Components that react to pointer input implement PointerHandler;
// a host (or a scenario) delivers an action to an object by its name.
#pragma once

#include <string_view>

namespace engine {

class Scene;

enum class PointerAction { Press, Release, Click, DoubleClick };

// "press", "release", "click", "double_click"; parsePointerAction() takes the same words.
std::string_view pointerActionName(PointerAction a);
bool parsePointerAction(std::string_view word, PointerAction& out);

class PointerHandler {
public:
    virtual ~PointerHandler() = default;
    virtual void onPointerDown() {}
    virtual void onPointerUp() {}
    virtual void onPointerClick() {}
    virtual void onPointerDoubleClick() {}
};

// Delivers `action` to every enabled component of the named object (the
// first active one with that name) that implements PointerHandler, in
// component order. False when no active object has that name. Handlers run
// like component hooks: an exception becomes an error line, and a scene load
// they ask for happens when the delivery is over.
bool dispatchPointer(Scene& scene, std::string_view objectName, PointerAction action);

}  // namespace engine
