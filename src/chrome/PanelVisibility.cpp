#include "chrome/PanelVisibility.h"

#include <vector>

#include "engine/Widgets.h"

void SetPanelRenderersEnabled(engine::SceneObject& panel, bool status) {
    // The panel's own renderer counts even when the panel itself is inactive;
    // below it only active objects do.
    if (auto* own = panel.getComponent<engine::Renderer>()) own->setEnabled(status);
    std::vector<engine::Renderer*> below;
    for (const auto& child : panel.children()) child->getComponentsInChildren(below);
    for (engine::Renderer* r : below) r->setEnabled(status);
}
