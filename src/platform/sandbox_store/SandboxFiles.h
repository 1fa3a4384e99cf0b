// Where the sandbox's own files are found: the store's signing key
// ("store/store-private-key.pem") and the product catalogue
// ("products.json") that the store and the sandbox shop server share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sandbox_store {

// The places the file `name` of the sandbox folder is looked for, in order:
// under $QUORVEL_SANDBOX_DIR when set (and only there); else under "sandbox"
// in the resources folder (share/quorvel/sandbox of an installed client),
// under "sandbox" beside it (the source tree's), and under the sandbox folder
// of the source tree the client was built from.
std::vector<std::filesystem::path> sandboxFilePlaces(const std::filesystem::path& resourcesRoot, std::string_view name);

// The first of those places that holds the file; empty when none does.
std::filesystem::path sandboxFile(const std::filesystem::path& resourcesRoot, std::string_view name);

// "A, B or C": the places, for a message that none holds the file.
std::string sandboxFilePlacesText(const std::filesystem::path& resourcesRoot, std::string_view name);

}  // namespace platform::sandbox_store
