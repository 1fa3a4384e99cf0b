// Opening a settings file of arbitrary bytes: never crashes, and the store it
// gives (the file's entries, or an empty one after moving the file aside)
// takes a save and reads it back, also after reopening.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/Engine.h"
#include "platform/sqlite/SqliteSettingsBackend.h"

namespace fs = std::filesystem;

namespace {
const fs::path& folder() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = folder() / "settings.db";
    for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    engine::Engine e;
    e.log().setStderr(false);
    {
        auto s = platform::openSettingsStore(file);
        if (s->backend().location() != file.string()) std::abort();  // the folder is writable
        s->setString("fuzz.key", "value");
        if (!s->save()) std::abort();
    }
    auto again = platform::openSettingsStore(file);
    if (again->getString("fuzz.key") != "value") std::abort();
    return 0;
}
