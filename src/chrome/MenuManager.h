// Holds references to the main panels and a page address; it has no
// behaviour of its own and nothing reads its fields.
#pragma once

#include <string>

#include "engine/Handle.h"
#include "engine/SceneObject.h"
#include "kit/QuorvelSceneObject.h"

class MenuManager : public QuorvelKit::QuorvelSceneObject {
public:
    engine::Handle<engine::SceneObject> mainPanel;
    engine::Handle<engine::SceneObject> headerPanel;
    engine::Handle<engine::SceneObject> footerPanel;
    std::string nowUrl;
};
