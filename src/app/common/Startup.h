// Prepares an engine from the command line, before the main scene is built.
#pragma once

#include <memory>

#include "app/common/Options.h"
#include "engine/Engine.h"
#include "platform/sandbox_store/PurchaseScreen.h"

namespace app {

// Sets the platform, the build settings and the log's stderr copy, and installs the settings store opened in the data
// folder (a memory store, with an error line, when no file can be used) and the HTTP transfer facility (trusting
// --ca-file when given).
void configureEngine(engine::Engine& e, const Options& options);

// Installs the store the platform of --platform has: on android the sandbox
// store (its folder, signing key and the build's package id from the options;
// `screen` asks the player, none: every purchase is approved unless a
// scenario says otherwise), elsewhere the store without billing, whose
// operations answer with their failure events. The store chosen here stays
// for the run, as a device's store does.
void installStore(engine::Engine& e, const Options& options,
                  std::unique_ptr<platform::sandbox_store::PurchaseScreen> screen = nullptr);

}  // namespace app
