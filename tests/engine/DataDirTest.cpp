// The data folder follows the XDG rules.
#include <gtest/gtest.h>

#include "engine/DataDir.h"

namespace {

TEST(DataDir, FollowsXdgDataHomeThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // Rows follow the order of choice: an absolute XDG path wins, anything else falls back to the
    // home folder, and with neither set a relative folder name is used.
    const Case cases[] = {
        {"/data/xdg", "/home/p", "/data/xdg/quorvel"},
        {nullptr, "/home/p", "/home/p/.local/share/quorvel"},
        {"", "/home/p", "/home/p/.local/share/quorvel"},
        {"relative/xdg", "/home/p", "/home/p/.local/share/quorvel"},  // XDG ignores relative paths
        {nullptr, nullptr, "quorvel-data"},
    };
    for (const Case& c : cases) {
        // Streaming a null char pointer is undefined, so unset values get a printable text.
        EXPECT_EQ(engine::dataDirFrom(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
    EXPECT_EQ(engine::settingsFile("/d/quorvel"), "/d/quorvel/settings.db");
}

}  // namespace
