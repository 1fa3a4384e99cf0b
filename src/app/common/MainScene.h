// Builds the client's main scene in an engine.
#pragma once

#include "engine/Engine.h"

namespace app {

struct MainSceneOptions {
    // The canvas scale factor; 0 or less: the screen's width over the
    // layout's reference width of 720 pixels (1.5 on a 1080-pixel screen).
    float canvasScale = 0.0f;
    // Adds the diagnostics overlay (memory and frame rate) to the scene.
    bool statusMonitor = false;
};

// Adds the main scene's objects and components to the engine's scene.
void buildMainScene(engine::Engine& e, const MainSceneOptions& options = {});

}  // namespace app
