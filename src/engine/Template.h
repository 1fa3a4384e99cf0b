// A template: a named recipe, registered under a resource path, from which
// the engine builds a fresh scene object with the stored pose.
#pragma once

#include <functional>
#include <string>

#include "engine/Math.h"

namespace engine {

class SceneObject;

struct Template {
    std::string name;     // the copy's name, exactly
    Vec3 position{0.0f};  // stored world pose of the copy
    Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 scale{1.0f};
    std::function<void(SceneObject&)> build;  // adds components and children
};

}  // namespace engine
