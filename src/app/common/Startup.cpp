#include "app/common/Startup.h"

#include "engine/DataDir.h"
#include "platform/sqlite/SqliteSettingsBackend.h"

namespace app {

void configureEngine(engine::Engine& e, const Options& options) {
    e.app().platform = options.platform;
    e.log().setStderr(!options.quiet);
    BuildSettings::current() = options.build;
    e.setSettings(platform::openSettingsStore(engine::settingsFile(options.dataDir)));
}

}  // namespace app
