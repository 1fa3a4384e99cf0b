// Where the client keeps its files: the user's XDG data folder.
#pragma once

#include <filesystem>

namespace engine {

// $XDG_DATA_HOME/quorvel when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/quorvel (the home folder from the password database
// when HOME is unset), else ./quorvel-data as a last resort.
std::filesystem::path defaultDataDir();
// The same rule over given values (null for an unset variable).
std::filesystem::path dataDirFrom(const char* xdgDataHome, const char* home);

// The settings file inside a data folder.
std::filesystem::path settingsFile(const std::filesystem::path& dataDir);

}  // namespace engine
