// Base of the app's scene components: the placement operations, plus
// creation of child objects from templates.
#pragma once

#include <string_view>

#include "engine/Template.h"
#include "kit/QuorvelTransform.h"

namespace QuorvelKit {

class QuorvelSceneObject : public QuorvelTransform {
protected:
    // A copy of `templ` with exactly its name. Under a parent it sits at local
    // position (0, 0, 0) and local scale (1, 1, 1) and keeps the template's
    // world rotation; without one it keeps the template's pose at the root.
    engine::SceneObject* CreateSceneObject(const engine::Template& templ, engine::SceneObject* parentObj);
    // The same from the template registered at a resource path; null, with no
    // message and nothing created, when no template is registered there.
    engine::SceneObject* CreateSceneObject(std::string_view path, engine::SceneObject* parentObj);
};

}  // namespace QuorvelKit
