/*
 * Connects an engine to its settings file, HTTP transfers and store as the parsed options ask. The
 * engine takes ownership of the transfer factory and the store. installStore looks for its files
 * under the engine's resource root, so that root has to be set before the call.
 */
#include "app/common/Startup.h"

#include "engine/DataDir.h"
#include "engine/Log.h"
#include "platform/curl/CurlTransferFactory.h"
#include "platform/sandbox_store/SandboxFiles.h"
#include "platform/sandbox_store/SandboxStore.h"
#include "platform/sandbox_store/UnsupportedStore.h"
#include "platform/sqlite/SqliteSettingsBackend.h"

namespace app {

void configureEngine(engine::Engine& e, const Options& options) {
    e.app().platform = options.platform;
    // Set before the settings store is opened, so lines logged during the opening already follow
    // the quiet option.
    e.log().setStderr(!options.quiet);
    // Build settings are shared by the whole process, not held by this engine.
    BuildSettings::current() = options.build;
    e.setSettings(platform::sqlite::openSettingsStore(engine::settingsFile(options.dataDir)));
    platform::curl::CurlOptions http;
    http.caFile = options.caFile.string();
    e.setTransferFactory(std::make_unique<platform::curl::CurlTransferFactory>(std::move(http)));
}

void installStore(engine::Engine& e, const Options& options,
                  std::unique_ptr<platform::sandbox_store::PurchaseScreen> screen) {
    namespace store = platform::sandbox_store;
    // Decided from the options, not from the engine's platform field. Off Android `screen` is not
    // used and is destroyed on return.
    if (options.platform != engine::Platform::Android) {
        e.setStore(std::make_unique<store::UnsupportedStore>(e, std::string(engine::platformName(options.platform))));
        return;
    }
    // Found nowhere: say where it was looked for (the store then says it cannot work).
    if (options.storeSigningKey.empty())
        engine::logError("store: no signing key found (looked for " +
                         store::sandboxFilePlacesText(e.resources().root(), "store/store-private-key.pem") +
                         "); give --store-signing-key FILE");
    store::SandboxStoreConfig config{options.storeFolder(), options.storeSigningKey,
                                     store::sandboxFile(e.resources().root(), "products.json"),
                                     options.build.storePackageId};
    e.setStore(std::make_unique<store::SandboxStore>(e, std::move(config), std::move(screen)));
}

}  // namespace app
