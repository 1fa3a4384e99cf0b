// Typed stored settings: the reading rules, saves that reach storage at once,
// and LoadUlong's errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/PlayerPrefsUtil.h"
#include "engine/Engine.h"
#include "platform/sqlite/SqliteSettingsBackend.h"
#include "support/TempDir.h"

namespace {

// Calls the typed load and save functions on a live engine's settings and checks both the values
// and what was committed. The functions are given no store and use the current engine's, so an
// engine has to exist before the first call. The commit count and the pending flag tell a saved
// entry from one that is only changed in memory. The last test repeats this with a database file
// and a second reader.
class PlayerPrefsUtilTest : public ::testing::Test {
protected:
    engine::Engine e;
    engine::Settings& store() { return e.settings(); }
};

TEST_F(PlayerPrefsUtilTest, LoadBoolIsTrueOnlyForTheIntegerOne) {
    // Written through the store itself, because SaveBool writes only the integers 1 and 0. The
    // text "1" and the float 1.0 look like true but have another type, so they read as false.
    store().setInt("two", 2);
    store().setInt("minus", -1);
    store().setInt("zero", 0);
    store().setString("text", "1");
    store().setFloat("float", 1.0f);
    for (const char* key : {"two", "minus", "zero", "text", "float", "missing"}) {
        EXPECT_FALSE(PlayerPrefsUtil::LoadBool(key)) << key;
    }
    PlayerPrefsUtil::SaveBool("flag", true);
    EXPECT_TRUE(PlayerPrefsUtil::LoadBool("flag"));
    EXPECT_EQ(PlayerPrefsUtil::LoadInt("flag"), 1);
    PlayerPrefsUtil::SaveBool("flag", false);
    EXPECT_FALSE(PlayerPrefsUtil::LoadBool("flag"));
    // The default of 7 shows that a stored 0 was found: a missing key would have given 7.
    EXPECT_EQ(PlayerPrefsUtil::LoadInt("flag", 7), 0);
}

TEST_F(PlayerPrefsUtilTest, MissingKeysReadAsTheirDefaults) {
    EXPECT_EQ(PlayerPrefsUtil::LoadInt("missing"), 0);
    EXPECT_EQ(PlayerPrefsUtil::LoadInt("missing", 42), 42);
    EXPECT_EQ(PlayerPrefsUtil::LoadFloat("missing"), 0.0f);
    EXPECT_EQ(PlayerPrefsUtil::LoadUlong("missing"), 0u);
    EXPECT_EQ(PlayerPrefsUtil::LoadString("missing"), "");
    EXPECT_FALSE(PlayerPrefsUtil::CheckKey("missing"));
    // Nothing is created by reading.
    EXPECT_TRUE(store().entries().empty());
}

TEST_F(PlayerPrefsUtilTest, UlongIsKeptAsDecimalText) {
    PlayerPrefsUtil::SaveUlong("zero", 0);
    EXPECT_EQ(PlayerPrefsUtil::LoadString("zero"), "0");
    EXPECT_EQ(PlayerPrefsUtil::LoadUlong("zero"), 0u);

    // The largest value, 2^64 - 1, fits neither a signed 64-bit integer nor a double exactly; as
    // text it comes back digit for digit.
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    PlayerPrefsUtil::SaveUlong("max", max);
    EXPECT_EQ(PlayerPrefsUtil::LoadString("max"), "18446744073709551615");
    EXPECT_EQ(PlayerPrefsUtil::LoadUlong("max"), max);

    // An empty text loads as 0, while one made only of blanks is among the bad texts of the next
    // test.
    PlayerPrefsUtil::SaveString("empty", "");
    EXPECT_EQ(PlayerPrefsUtil::LoadUlong("empty"), 0u);
}

TEST_F(PlayerPrefsUtilTest, LoadUlongOnBadTextThrowsAndWritesNothing) {
    struct Case {
        const char* text;
        bool overflow;  // std::out_of_range, else std::invalid_argument
    };
    // The whole text has to be a number, so 12a is not read as 12. A minus sign is refused even on
    // zero, and so are full-width digits. The first overflowing entry is 2^64, just one above the
    // largest value.
    const Case bad[] = {
        {"abc", false},
        {"12a", false},
        {"-1", false},
        {"-0", false},
        {"1 2", false},
        {"0x10", false},
        {"1.0", false},
        {"  ", false},
        {"+", false},
        {"１２", false},
        {"18446744073709551616", true},
        {"99999999999999999999999", true},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.text);
        PlayerPrefsUtil::SaveString("value", c.text);
        // Taken after SaveString, whose own commit must not count: what follows measures LoadUlong
        // alone.
        const auto before = store().entries();
        const std::size_t commits = store().commitCount();
        if (c.overflow) {
            EXPECT_THROW(PlayerPrefsUtil::LoadUlong("value"), std::out_of_range);
        } else {
            EXPECT_THROW(PlayerPrefsUtil::LoadUlong("value"), std::invalid_argument);
        }
        EXPECT_EQ(store().entries().size(), before.size());
        EXPECT_EQ(PlayerPrefsUtil::LoadString("value"), c.text);
        EXPECT_FALSE(store().hasPendingChanges());
        EXPECT_EQ(store().commitCount(), commits);
    }
    // Surrounding white space and a leading plus sign are accepted.
    for (const char* ok : {" 42", "42\n", "+42"}) {
        PlayerPrefsUtil::SaveString("value", ok);
        EXPECT_EQ(PlayerPrefsUtil::LoadUlong("value"), 42u) << ok;
    }
}

TEST_F(PlayerPrefsUtilTest, EverySaveIsCommittedAtOnceAndDeletesWaitForTheNextSave) {
    std::size_t commits = store().commitCount();
    // Expects exactly one more commit at each call, so it has to follow each save directly. A save
    // that commits twice fails here just as one that does not commit.
    auto expectCommitted = [&](const char* what) {
        EXPECT_EQ(store().commitCount(), ++commits) << what;
        EXPECT_FALSE(store().hasPendingChanges()) << what;
    };
    PlayerPrefsUtil::SaveInt("i", -5);
    expectCommitted("SaveInt");
    PlayerPrefsUtil::SaveUlong("u", 5);
    expectCommitted("SaveUlong");
    PlayerPrefsUtil::SaveFloat("f", 2.5f);
    expectCommitted("SaveFloat");
    PlayerPrefsUtil::SaveString("s", "text");
    expectCommitted("SaveString");
    PlayerPrefsUtil::SaveBool("b", true);
    expectCommitted("SaveBool");
    EXPECT_EQ(PlayerPrefsUtil::LoadInt("i"), -5);
    EXPECT_EQ(PlayerPrefsUtil::LoadFloat("f"), 2.5f);
    EXPECT_EQ(PlayerPrefsUtil::LoadString("s"), "text");

    // A delete is seen by readers at once but commits nothing, so the count below is still the one
    // reached after the five saves.
    PlayerPrefsUtil::Delete("i");
    EXPECT_FALSE(PlayerPrefsUtil::CheckKey("i"));
    EXPECT_TRUE(store().hasPendingChanges());
    PlayerPrefsUtil::DeleteAll();
    EXPECT_TRUE(store().entries().empty());
    EXPECT_EQ(store().commitCount(), commits);
    EXPECT_TRUE(store().hasPendingChanges());
}

TEST(PlayerPrefsUtilOnFile, SavedEntryIsInTheFileBeforeSaveReturns) {
    // Declared before the engine so that it is destroyed after it: the store on the file goes away
    // before its directory does.
    testsupport::TempDir dir;
    engine::Engine e;
    e.setSettings(platform::sqlite::openSettingsStore(dir / "settings.db"));
    PlayerPrefsUtil::SaveString("webv_uid", "uid-1");
    PlayerPrefsUtil::SaveBool("seen", true);
    // No save may follow this line, since it would commit the delete as well and the reader would
    // no longer find the entry.
    PlayerPrefsUtil::Delete("seen");

    // A second reader of the same file sees the saves, not the unsaved delete.
    auto reader = platform::sqlite::openSettingsStore(dir / "settings.db");
    EXPECT_EQ(reader->getString("webv_uid"), "uid-1");
    EXPECT_EQ(reader->getInt("seen"), 1);
}

}  // namespace
