// The resource files the client looks up by resource path are shipped, each
// of the kind its user expects: the footer icons and chrome art as PNG
// sprites with an alpha channel, the music and effect clips as audio files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Resources.h"

namespace {

// The source root: ctest sets QUORVEL_SOURCE_DIR; run by hand, the test
// expects to be started from the source root.
std::filesystem::path sourceDir() {
    const char* src = std::getenv("QUORVEL_SOURCE_DIR");
    return src != nullptr ? src : ".";
}

engine::Resources shippedResources() {
    engine::Resources r;
    r.setRoot(sourceDir() / "resources");
    return r;
}

std::vector<unsigned char> readHead(const std::filesystem::path& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::uint32_t bigEndian32(const std::vector<unsigned char>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

struct PngHeader {
    bool valid = false;
    std::uint32_t width = 0, height = 0;
    int colorType = -1;  // 6 = 8-bit RGBA
};

PngHeader readPngHeader(const std::filesystem::path& file) {
    static const std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto b = readHead(file, 33);
    PngHeader h;
    if (b.size() < 33 || !std::equal(signature.begin(), signature.end(), b.begin())) return h;
    if (std::string(b.begin() + 12, b.begin() + 16) != "IHDR") return h;
    h.valid = true;
    h.width = bigEndian32(b, 16);
    h.height = bigEndian32(b, 20);
    h.colorType = b[25];
    return h;
}

const std::array<const char*, 6> kButtons{"mypage", "quest", "character", "guild", "shop", "other"};

TEST(ResourceFiles, FooterIconsAreSquareRgbaPngsForEveryButtonAndState) {
    auto res = shippedResources();
    for (const char* button : kButtons) {
        for (const char* state : {"_on", "_off"}) {
            std::string path = std::string("Images/icon_") + button + state;
            auto file = res.findFile(path, engine::ResourceKind::Sprite);
            ASSERT_TRUE(file.has_value()) << path << " is missing under " << res.root();
            auto png = readPngHeader(*file);
            ASSERT_TRUE(png.valid) << *file << " is not a PNG";
            EXPECT_EQ(png.width, 128u) << path;
            EXPECT_EQ(png.height, 128u) << path;
            EXPECT_EQ(png.colorType, 6) << path << " has no alpha channel";
        }
    }
}

TEST(ResourceFiles, ChromeArtIsShippedAsPngs) {
    auto res = shippedResources();
    for (const char* path : {"Images/header_bg", "Images/footer_bg", "Images/news_bg", "Images/bar_frame",
                             "Images/bar_life", "Images/bar_mana", "Images/bar_exp", "Images/button_slot"}) {
        auto file = res.findFile(path, engine::ResourceKind::Sprite);
        ASSERT_TRUE(file.has_value()) << path << " is missing";
        EXPECT_TRUE(readPngHeader(*file).valid) << *file << " is not a PNG";
    }
}

// Ten music tracks and five effects; each clip's name is the last part of its
// path, and the players pick clip n by the number its name ends in.
TEST(ResourceFiles, TenMusicAndFiveEffectClipsAreAudioFiles) {
    auto res = shippedResources();
    std::vector<std::string> paths;
    for (int n = 1; n <= 10; ++n) paths.push_back("Audio/bgm" + std::to_string(n));
    for (int n = 1; n <= 5; ++n) paths.push_back("Audio/se" + std::to_string(n));
    std::uintmax_t total = 0;
    for (const auto& path : paths) {
        auto file = res.findFile(path, engine::ResourceKind::AudioClip);
        ASSERT_TRUE(file.has_value()) << path << " is missing";
        auto head = readHead(*file, 4);
        std::string magic(head.begin(), head.end());
        EXPECT_TRUE(magic == "OggS" || magic == "RIFF") << *file << " is neither Ogg nor WAV";
        total += std::filesystem::file_size(*file);
    }
    // The clips ship inside the app; they stay small.
    EXPECT_LT(total, 4u * 1024 * 1024);
}

// Every complete resource path literal in the client's sources names a file
// of the kind its folder implies, so a misspelt path fails here rather than
// showing a blank button or a silent page. Literals that are only a prefix
// ("Audio/bgm" + n) are skipped; the clips they reach are checked above.
TEST(ResourceFiles, EveryResourcePathInTheSourcesExists) {
    auto res = shippedResources();
    const std::regex literal(R"re("((Images|Audio)/[A-Za-z0-9_/]+)"(\s*\+)?)re");
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceDir() / "src")) {
        auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m) {
                if ((*m)[3].matched) continue;
                auto kind = (*m)[2] == "Images" ? engine::ResourceKind::Sprite : engine::ResourceKind::AudioClip;
                EXPECT_TRUE(res.findFile((*m)[1].str(), kind).has_value())
                    << entry.path().string() << ":" << number << " names " << (*m)[1] << ", which is not shipped";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0) << "no resource path found in the sources";
}

}  // namespace
