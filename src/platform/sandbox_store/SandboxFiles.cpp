#include "platform/sandbox_store/SandboxFiles.h"

#include <cstdlib>
#include <system_error>

namespace platform::sandbox_store {

std::vector<std::filesystem::path> sandboxFilePlaces(const std::filesystem::path& resourcesRoot,
                                                     std::string_view name) {
    if (const char* env = std::getenv("QUORVEL_SANDBOX_DIR"); env != nullptr && *env != '\0') {
        return {std::filesystem::path(env) / name};
    }
    std::vector<std::filesystem::path> places;
    if (!resourcesRoot.empty()) {
        places.push_back(resourcesRoot / "sandbox" / name);
        places.push_back(resourcesRoot.parent_path() / "sandbox" / name);
    }
    places.push_back(std::filesystem::path(QUORVEL_SANDBOX_SOURCE_DIR) / name);
    return places;
}

std::filesystem::path sandboxFile(const std::filesystem::path& resourcesRoot, std::string_view name) {
    for (const auto& place : sandboxFilePlaces(resourcesRoot, name)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(place, ec)) return place;
    }
    return {};
}

std::string sandboxFilePlacesText(const std::filesystem::path& resourcesRoot, std::string_view name) {
    const auto places = sandboxFilePlaces(resourcesRoot, name);
    std::string out;
    for (std::size_t i = 0; i < places.size(); ++i)
        out += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i].string();
    return out;
}

}  // namespace platform::sandbox_store
