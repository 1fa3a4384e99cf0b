#include "kit/QuorvelTransform.h"

namespace QuorvelKit {

void QuorvelTransform::SetParent(engine::SceneObject& childObj, engine::SceneObject& parentObj) {
    const Vector3 pos = GetPosition(childObj.transform(), true);
    const Vector3 scale = GetScale(childObj.transform());
    childObj.transform().setParent(&parentObj.transform(), true);
    childObj.transform().setLocalPosition(pos);
    childObj.transform().setLocalScale(scale);
}

void QuorvelTransform::SetPosition(engine::SceneObject& obj, float x, float y, float z, bool isLocal) {
    if (isLocal) {
        obj.transform().setLocalPosition({x, y, z});
    } else {
        obj.transform().setPosition({x, y, z});
    }
}

void QuorvelTransform::SetScale(engine::SceneObject& obj, float x, float y, float z) {
    obj.transform().setLocalScale({x, y, z});
}

Vector3 QuorvelTransform::GetPosition(const engine::Transform& t, bool isLocal) const {
    return isLocal ? t.localPosition() : t.position();
}

Vector3 QuorvelTransform::GetScale(const engine::Transform& t) const { return t.localScale(); }

}  // namespace QuorvelKit
