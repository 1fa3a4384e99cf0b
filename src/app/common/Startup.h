// Prepares an engine from the command line, before the main scene is built.
#pragma once

#include "app/common/Options.h"
#include "engine/Engine.h"

namespace app {

// Sets the platform, the build settings and the log's stderr copy, and installs the settings store opened in the data
// folder (a memory store, with an error line, when no file can be used) and the HTTP transfer facility (trusting
// --ca-file when given).
void configureEngine(engine::Engine& e, const Options& options);

}  // namespace app
