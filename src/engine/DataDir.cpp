/*
 * Picks the data folder from the environment, with the choice itself kept in a function of plain
 * values.
 */
#include "engine/DataDir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace engine {

namespace {
// An empty string counts as not absolute, like an unset variable.
bool absolute(const char* p) { return p != nullptr && p[0] == '/'; }
}  // namespace

std::filesystem::path dataDirFrom(const char* xdgDataHome, const char* home) {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (absolute(xdgDataHome)) return std::filesystem::path(xdgDataHome) / "quorvel";
    if (absolute(home)) return std::filesystem::path(home) / ".local" / "share" / "quorvel";
    return std::filesystem::path("quorvel-data");
}

std::filesystem::path defaultDataDir() {
    const char* home = std::getenv("HOME");
    // A relative HOME is replaced too, and if there is no password entry the value stays as it
    // was.
    if (!absolute(home)) {
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr) home = pw->pw_dir;
    }
    return dataDirFrom(std::getenv("XDG_DATA_HOME"), home);
}

std::filesystem::path settingsFile(const std::filesystem::path& dataDir) { return dataDir / "settings.db"; }

}  // namespace engine
