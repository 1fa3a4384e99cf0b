#include "engine/Resources.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

namespace engine {

namespace {

namespace fs = std::filesystem;

bool holdsResources(const fs::path& dir) {
    std::error_code ec;
    return !dir.empty() && fs::is_directory(dir / "Images", ec);
}

// Whether `file` lies inside the folder `dir` (both made canonical).
bool isInside(const fs::path& file, const fs::path& dir) {
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(file, ec);
    if (ec) return false;
    const fs::path d = fs::weakly_canonical(dir, ec);
    if (ec || d.empty()) return false;
    auto fi = f.begin();
    for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
        if (di->empty()) continue;  // the trailing "" of a path ending in '/'
        if (fi == f.end() || *fi != *di) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path Resources::locateDefaultRoot() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#if defined(QUORVEL_BUILD_TREE) && defined(QUORVEL_SOURCE_RESOURCES)
    // A program of a build tree, wherever that tree sits, uses the files of
    // the source tree it was built from.
    if (!exe.empty() && isInside(exe, QUORVEL_BUILD_TREE) && holdsResources(QUORVEL_SOURCE_RESOURCES)) {
        return QUORVEL_SOURCE_RESOURCES;
    }
#endif
#ifdef QUORVEL_INSTALL_RESOURCES
    // An installed program: <prefix>/bin/<program> and <prefix>/share/quorvel,
    // found from where the program is, so the prefix may move (DESTDIR,
    // --prefix at install time, an unpacked package).
    if (!exe.empty()) {
        const fs::path installed = exe.parent_path().parent_path() / QUORVEL_INSTALL_RESOURCES;
        if (holdsResources(installed)) return installed;
    }
#endif
    if (const char* env = std::getenv("QUORVEL_RESOURCES"); env != nullptr && *env != '\0') return env;
    // A copied program near a source tree: "resources" beside it or above.
    if (!exe.empty()) {
        for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (holdsResources(dir / "resources")) return dir / "resources";
            if (dir == dir.root_path()) break;
        }
    }
    return fs::current_path(ec) / "resources";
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
