#include "engine/Resources.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

namespace engine {

std::filesystem::path Resources::locateDefaultRoot() {
    if (const char* env = std::getenv("QUORVEL_RESOURCES"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            auto candidate = dir / "resources";
            if (std::filesystem::is_directory(candidate / "Images", ec)) return candidate;
            if (dir == dir.root_path()) break;
        }
    }
    return std::filesystem::current_path(ec) / "resources";
}

const Template* Resources::findTemplate(std::string_view path) const {
    auto it = templates_.find(path);
    return it == templates_.end() ? nullptr : &it->second;
}

std::optional<std::filesystem::path> Resources::findFile(std::string_view path, ResourceKind kind) const {
    // Resource paths are relative and never climb out of the folder.
    std::filesystem::path rel(path);
    if (path.empty() || rel.is_absolute()) return std::nullopt;
    for (const auto& part : rel) {
        if (part == "..") return std::nullopt;
    }
    static const std::array<const char*, 1> sprite{".png"};
    static const std::array<const char*, 2> audio{".wav", ".ogg"};
    auto tryExt = [&](const auto& exts) -> std::optional<std::filesystem::path> {
        for (const char* ext : exts) {
            auto p = root_ / rel;
            p += ext;
            std::error_code ec;
            if (std::filesystem::is_regular_file(p, ec)) return p;
        }
        return std::nullopt;
    };
    return kind == ResourceKind::Sprite ? tryExt(sprite) : tryExt(audio);
}

const std::optional<std::filesystem::path>& Resources::findFileCached(std::string_view path, ResourceKind kind) {
    auto& cache = found_[kind == ResourceKind::Sprite ? 0 : 1];
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.emplace(std::string(path), findFile(path, kind)).first;
    return it->second;
}

}  // namespace engine
