#include "kit/QuorvelSceneObject.h"

#include "engine/Engine.h"

namespace QuorvelKit {

engine::SceneObject* QuorvelSceneObject::CreateSceneObject(const engine::Template& templ,
                                                           engine::SceneObject* parentObj) {
    engine::SceneObject& copy = engine::Engine::current().scene().instantiate(templ);
    copy.setName(templ.name);
    if (parentObj != nullptr) {
        SetParent(copy, *parentObj);
        SetPosition(copy, 0.0f, 0.0f, 0.0f, true);
        SetScale(copy, 1.0f, 1.0f, 1.0f);
    }
    return &copy;
}

engine::SceneObject* QuorvelSceneObject::CreateSceneObject(std::string_view path, engine::SceneObject* parentObj) {
    const engine::Template* templ = engine::Engine::current().resources().findTemplate(path);
    if (templ == nullptr) return nullptr;
    // Copy first: building the object may register or replace templates.
    const engine::Template copy = *templ;
    return CreateSceneObject(copy, parentObj);
}

}  // namespace QuorvelKit
