#include "app/common/Startup.h"

#include "engine/DataDir.h"
#include "platform/curl/CurlTransferFactory.h"
#include "platform/sqlite/SqliteSettingsBackend.h"

namespace app {

void configureEngine(engine::Engine& e, const Options& options) {
    e.app().platform = options.platform;
    e.log().setStderr(!options.quiet);
    BuildSettings::current() = options.build;
    e.setSettings(platform::openSettingsStore(engine::settingsFile(options.dataDir)));
    platform::CurlOptions http;
    http.caFile = options.caFile.string();
    e.setTransferFactory(std::make_unique<platform::CurlTransferFactory>(std::move(http)));
}

}  // namespace app
