// I/O faults under the SQLite settings store: every write, sync and lock of a
// save fails in turn, until a save gets through without a fault. After each
// failed save the file holds the old record or the new one, never a mix; the
// store keeps the changes and the next save writes them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/FaultyFileLayer.h"
#include "engine/Engine.h"
#include "platform/sqlite/SqliteSettingsBackend.h"
#include "support/TempDir.h"

namespace {

using sqlitefault::Op;

// The pending receipt's shape: entries that belong together.
const char* const kKeys[] = {"product_id", "payload", "receipt", "signed_data", "signature"};

void stage(engine::Settings& s, const std::string& tag) {
    for (const char* k : kKeys) s.setString(k, tag + "-" + k + std::string(300, 'x'));
    s.setInt("generation", tag == "new" ? 2 : 1);
}

// "old", "new", or "mix" for a file that holds parts of both.
std::string recordIn(const std::filesystem::path& file) {
    auto s = platform::sqlite::openSettingsStore(file);
    std::set<std::string> tags;
    for (const char* k : kKeys) tags.insert(s->getString(k).substr(0, 3));
    tags.insert(s->getInt("generation") == 2 ? "new" : "old");
    return tags.size() == 1 ? *tags.begin() : "mix";
}

TEST(SqliteIoFaults, EachFailingWriteSyncAndLockLeavesTheOldOrTheNewRecordAndTheRetrySaves) {
    engine::Engine e;
    e.log().setStderr(false);
    std::set<std::string> failedSteps;  // which step of the transaction each failure hit
    for (Op op : {Op::Write, Op::Sync, Op::Lock}) {
        const char* opName = op == Op::Write ? "write" : op == Op::Sync ? "sync" : "lock";
        bool savedWithoutFault = false;
        for (int n = 1; n <= 200 && !savedWithoutFault; ++n) {
            SCOPED_TRACE(std::string("failing ") + opName + " #" + std::to_string(n));
            testsupport::TempDir dir;
            const auto file = dir / "settings.db";
            sqlitefault::FaultyFileLayer layer;
            auto s = platform::sqlite::openSettingsStore(file);
            stage(*s, "old");
            ASSERT_TRUE(s->save());

            engine::LogCapture log;
            layer.failAt(op, n);
            stage(*s, "new");
            const bool saved = s->save();
            const bool hit = layer.hit();
            layer.disarm();

            if (!hit) {
                ASSERT_TRUE(saved);
                EXPECT_EQ(recordIn(file), "new");
                savedWithoutFault = true;
                continue;
            }
            const std::string after = recordIn(file);
            EXPECT_TRUE(after == "old" || after == "new") << after;
            if (saved) {
                EXPECT_EQ(after, "new");
                continue;
            }
            ASSERT_EQ(log.errors().size(), 1u);
            const std::string line = log.errors()[0];
            EXPECT_NE(line.find(file.string()), std::string::npos) << line;
            failedSteps.insert(line.find("cannot begin a transaction") != std::string::npos ? "begin"
                               : line.find("cannot commit") != std::string::npos            ? "commit"
                                                                                            : line);
            EXPECT_TRUE(s->hasPendingChanges());
            // The same connection saves once the fault is gone.
            ASSERT_TRUE(s->save()) << log.errors().back();
            EXPECT_FALSE(s->hasPendingChanges());
            EXPECT_EQ(recordIn(file), "new");
        }
        EXPECT_TRUE(savedWithoutFault) << opName << ": a save never got through";
    }
    // Both ends of a transaction failed at least once, and nothing else did.
    EXPECT_EQ(failedSteps, (std::set<std::string>{"begin", "commit"}));
}

// A passing fault while the file is opened (a lock, a write or a sync that
// fails once) never moves a good file aside: the file keeps its record and
// the next start reads it.
TEST(SqliteIoFaults, AFaultWhileOpeningAGoodFileNeverMovesItAside) {
    engine::Engine e;
    e.log().setStderr(false);
    for (Op op : {Op::Lock, Op::Write, Op::Sync}) {
        const char* opName = op == Op::Write ? "write" : op == Op::Sync ? "sync" : "lock";
        bool openedWithoutFault = false;
        int faults = 0;
        for (int n = 1; n <= 50 && !openedWithoutFault; ++n) {
            SCOPED_TRACE(std::string("failing ") + opName + " #" + std::to_string(n) + " of the open");
            testsupport::TempDir dir;
            const auto file = dir / "settings.db";
            {
                auto s = platform::sqlite::openSettingsStore(file);
                stage(*s, "old");
                ASSERT_TRUE(s->save());
            }
            engine::LogCapture log;
            {
                sqlitefault::FaultyFileLayer layer;
                layer.failAt(op, n);
                auto s = platform::sqlite::openSettingsStore(file);
                openedWithoutFault = !layer.hit();
                faults += layer.hit() ? 1 : 0;
                layer.disarm();
            }
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos)
                    << entry.path() << (log.errors().empty() ? std::string() : "\n" + log.errors().back());
            }
            EXPECT_EQ(recordIn(file), "old");
        }
        EXPECT_TRUE(openedWithoutFault) << opName;
        // Opening takes the writer's locks (its schema check and WAL setup).
        if (op == Op::Lock) {
            EXPECT_GT(faults, 0);
        }
    }
}

}  // namespace
