// Resources looked up by resource path ("Images/icon_mypage_on",
// "Templates/Action/PurchaseAction"): templates registered in code, and
// files under the resources folder, of a kind known by file extension.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Template.h"

namespace engine {

enum class ResourceKind { Sprite, AudioClip };

class Resources {
public:
    // The folder that holds the resource files.
    void setRoot(std::filesystem::path root) {
        root_ = std::move(root);
        for (auto& cache : found_) cache.clear();
    }
    const std::filesystem::path& root() const { return root_; }
    // Finds the resources folder: for a program inside the build tree, the
    // source tree's resources/; else <prefix>/share/quorvel for a program in
    // <prefix>/bin; else $QUORVEL_RESOURCES; else "resources" beside the
    // program or in one of its parent folders; else ./resources.
    static std::filesystem::path locateDefaultRoot();

    void registerTemplate(std::string path, Template t) { templates_.insert_or_assign(std::move(path), std::move(t)); }
    void unregisterTemplate(const std::string& path) { templates_.erase(path); }
    // The template at `path`, or null (no resource there, or not a template).
    const Template* findTemplate(std::string_view path) const;

    // The file of that kind at `path` (extension added: .png for sprites;
    // .wav then .ogg for audio clips), or nothing.
    std::optional<std::filesystem::path> findFile(std::string_view path, ResourceKind kind) const;
    // The same, looked up on disk once per path and kind: the shipped files
    // do not change while the client runs (a new root forgets the answers).
    const std::optional<std::filesystem::path>& findFileCached(std::string_view path, ResourceKind kind);

private:
    std::filesystem::path root_;
    std::map<std::string, Template, std::less<>> templates_;
    std::map<std::string, std::optional<std::filesystem::path>, std::less<>> found_[2];
};

}  // namespace engine
