// Builds the client's main scene in an engine.
#pragma once

#include "engine/Engine.h"

namespace app {

// Adds the main scene's objects and components to the engine's scene.
void buildMainScene(engine::Engine& e);

}  // namespace app
