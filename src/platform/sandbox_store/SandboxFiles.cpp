/*
 * Picks the place to read a sandbox file from: a non-empty environment variable wins without a
 * check that the file exists, the folder beside the resources counts only if it holds the file,
 * and the source folder is the unchecked last resort.
 */
#include "platform/sandbox_store/SandboxFiles.h"

#include <cstdlib>
#include <system_error>

namespace platform::sandbox_store {

std::filesystem::path sandboxFile(const std::filesystem::path& resourcesRoot, std::string_view name) {
    if (const char* env = std::getenv("QUORVEL_SANDBOX_DIR"); env != nullptr && *env != '\0') {
        return std::filesystem::path(env) / name;
    }
    std::error_code ec;
    const std::filesystem::path beside = resourcesRoot.parent_path() / "sandbox" / name;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
    return std::filesystem::path(QUORVEL_SANDBOX_SOURCE_DIR) / name;
}

}  // namespace platform::sandbox_store
