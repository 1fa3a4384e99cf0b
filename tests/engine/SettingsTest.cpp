// The settings store's cache: what the trace shows of a write, and changes
// kept across failed saves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace {

TEST(SettingsTrace, SecretsAndLongTextsShowOnlyTheirSize) {
    engine::Engine e;
    std::vector<std::string> lines;
    e.trace().setSink([&](const std::string& l) { lines.push_back(l); });
    e.settings().setString("webv_uid", "WV:1234");
    e.settings().setString("signature", std::string(344, 'A'));
    e.settings().setString("payload", "short");
    e.settings().setString("backlog", std::string(30, 'B'));
    e.settings().save();
    // Each of the four writes traces one line of its own and save() adds the fifth, so the indexes
    // below follow the order of the calls.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find(R"("value":"<7 bytes>")"), std::string::npos) << "the player's id is a secret";
    EXPECT_NE(lines[1].find(R"("value":"<344 bytes>")"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(R"("value":"<5 bytes>")"), std::string::npos) << "secret, however short: " << lines[2];
    EXPECT_NE(lines[3].find(R"("value":"<30 bytes>")"), std::string::npos) << "long, whatever its key: " << lines[3];
    EXPECT_NE(lines[4].find("settings_flushed"), std::string::npos);
    EXPECT_EQ(e.settings().getString("signature").size(), 344u) << "the store itself keeps the whole text";
}

TEST(SettingsStore, ChangesKeptAcrossFailedSavesDoNotPileUp) {
    engine::Engine e;
    e.log().setStderr(false);
    auto backend = std::make_unique<engine::MemorySettingsBackend>();
    // The store takes ownership of the backend on the next line; this plain pointer stays usable
    // only while the store lives.
    auto* mem = backend.get();
    engine::Settings s(std::move(backend));
    std::string flushed;
    e.trace().setSink([&](const std::string& l) {
        // Writes are traced too, so only flush lines are kept, and a later one replaces an earlier
        // one.
        if (l.find("settings_flushed") != std::string::npos) flushed = l;
    });
    // One failure for each save in the loop, so the save after it is the first to commit.
    mem->failNextCommits(3);
    for (int i = 0; i < 3; ++i) {
        s.setInt("count", i);
        s.setString("name", "n" + std::to_string(i));
        EXPECT_FALSE(s.save());
    }
    s.deleteKey("name");
    EXPECT_TRUE(s.save());
    // Six writes and a delete touch two keys, and the flush counts one change per key: count set
    // to 2, name deleted.
    EXPECT_NE(flushed.find(R"("changes":2)"), std::string::npos) << flushed;
    // A store on a copy of the backend shows what was committed, not what the first store has
    // cached.
    engine::Settings reopened(std::make_unique<engine::MemorySettingsBackend>(*mem));
    EXPECT_EQ(reopened.getInt("count"), 2);
    EXPECT_FALSE(reopened.hasKey("name"));
    EXPECT_EQ(s.commitCount(), 1u);
}

}  // namespace
