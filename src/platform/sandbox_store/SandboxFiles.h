// Where the sandbox's own files are found: the store's signing key
// ("store/store-private-key.pem") and the product catalogue
// ("products.json") that the store and the sandbox shop server share.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::sandbox_store {

// The file `name` of the sandbox folder: under $QUORVEL_SANDBOX_DIR when
// set; else under "sandbox" beside the resources folder (the source tree, or
// share/quorvel of an installed client) when the file is there; else under
// the sandbox folder of the source tree the client was built from.
std::filesystem::path sandboxFile(const std::filesystem::path& resourcesRoot, std::string_view name);

}  // namespace platform::sandbox_store
