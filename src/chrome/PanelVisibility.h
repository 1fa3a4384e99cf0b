// Switches the drawing of a panel on or off: the renderer of the panel's
// own object and of each active object below it; objects without a renderer
// are skipped.
#pragma once

#include "engine/SceneObject.h"

void SetPanelRenderersEnabled(engine::SceneObject& panel, bool status);
