// Opening a settings file of arbitrary bytes: never crashes, and the store it
// gives (the file's entries, or an empty one after moving the file aside)
// takes a save and reads it back, also after reopening.
#include <stdlib.h>
#include <unistd.h>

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
fs::path g_folder;

void removeFolder() {
    std::error_code ec;
    fs::remove_all(g_folder, ec);
}

// A folder of its own for the whole run, removed when the fuzzer exits.
const fs::path& folder() {
    if (g_folder.empty()) {
        // In memory where the system has a shared-memory folder: the target
        // tests reading files, and the disk's file creation costs the most.
        std::error_code ec;
        const fs::path base = ::access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", ec)
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "quorvel-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        g_folder = pattern;
        std::atexit(removeFolder);
        // The target tests reading files of any bytes, not the disk: without
        // a flush per commit it runs about three times as many inputs.
        platform::sqlite::DurableDatabase::setDurable(false);
    }
    return g_folder;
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
        auto s = platform::sqlite::openSettingsStore(file);
        if (s->backend().location() != file.string()) std::abort();  // the folder is writable
        s->setString("fuzz.key", "value");
        if (!s->save()) std::abort();
    }
    auto again = platform::sqlite::openSettingsStore(file);
    if (again->getString("fuzz.key") != "value") std::abort();
    return 0;
}
