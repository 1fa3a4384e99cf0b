// The SQLite settings store: typed entries through a real file, one
// transaction per save, failures that keep nothing half-applied, and files
// that cannot be used.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "engine/Engine.h"
#include "platform/sqlite/SqliteSettingsBackend.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using engine::LogCapture;
using platform::sqlite::openSettingsStore;
using platform::sqlite::SqliteSettingsBackend;

namespace {

std::string readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Runs SQL on the file through a connection of its own.
void execOn(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err != nullptr ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Leaves a WAL-mode file as a process killed after `sql` leaves it: the
// changes are only in the -wal file beside it.
void crashAfter(const fs::path& file, const std::string& sql) {
    testsupport::Process child;
    ASSERT_TRUE(child.fork([&] {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        const int rc = sqlite3_exec(db, ("PRAGMA journal_mode = WAL; " + sql).c_str(), nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? 0 : 1;
    }));
    ASSERT_EQ(child.wait(60), 0);
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
}

std::vector<std::string> columnsOf(const fs::path& file) {
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA table_info(settings)", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return names;
}

SqliteSettingsBackend& sqliteOf(engine::Settings& s) { return dynamic_cast<SqliteSettingsBackend&>(s.backend()); }

class SqliteSettingsTest : public ::testing::Test {
protected:
    SqliteSettingsTest() { e.log().setStderr(false); }
    engine::Engine e;
    testsupport::TempDir dir;
    fs::path file = dir / "data" / "settings.db";
};

TEST_F(SqliteSettingsTest, TypedEntriesSurviveReopening) {
    const std::string awkward = std::string("a\0b", 3) + "'); DROP TABLE settings; --";
    {
        auto s = openSettingsStore(file);  // creates the folder too
        EXPECT_EQ(s->backend().location(), file.string());
        s->setInt("int.min", std::numeric_limits<std::int32_t>::min());
        s->setInt("int.max", std::numeric_limits<std::int32_t>::max());
        s->setFloat("float.tenth", 0.1f);
        s->setFloat("float.inf", -std::numeric_limits<float>::infinity());
        s->setFloat("float.nan", std::numeric_limits<float>::quiet_NaN());
        s->setString("text.empty", "");
        s->setString("text.japanese", "購入処理が完了しました。");
        s->setString("text.awkward", awkward);
        s->setString(awkward, "key needs no escaping either");
        s->setString("retyped", "was text");
        s->setString("removed", "gone after reopening");
        ASSERT_TRUE(s->save());
        s->setInt("retyped", 7);
        s->deleteKey("removed");
        ASSERT_TRUE(s->save());
    }
    auto s = openSettingsStore(file);
    EXPECT_EQ(s->getInt("int.min"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(s->getInt("int.max"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(s->getFloat("float.tenth"), 0.1f);
    EXPECT_EQ(s->getFloat("float.inf"), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(s->getFloat("float.nan")));
    ASSERT_NE(s->findString("text.empty"), nullptr);
    EXPECT_EQ(*s->findString("text.empty"), "");
    EXPECT_EQ(s->getString("text.japanese"), "購入処理が完了しました。");
    EXPECT_EQ(s->getString("text.awkward"), awkward);
    EXPECT_EQ(s->getString(awkward), "key needs no escaping either");
    EXPECT_EQ(s->getInt("retyped", -1), 7);
    EXPECT_EQ(s->findString("retyped"), nullptr);
    EXPECT_FALSE(s->hasKey("removed"));
    EXPECT_EQ(s->entries().size(), 10u);
}

TEST_F(SqliteSettingsTest, DeleteAllThenWritesInOneSaveLeaveOnlyTheWrites) {
    {
        auto s = openSettingsStore(file);
        s->setString("old.a", "1");
        s->setString("old.b", "2");
        ASSERT_TRUE(s->save());
        s->deleteAll();
        s->setString("new", "3");
        ASSERT_TRUE(s->save());
    }
    auto s = openSettingsStore(file);
    ASSERT_EQ(s->entries().size(), 1u);
    EXPECT_EQ(s->getString("new"), "3");
}

TEST_F(SqliteSettingsTest, EverySaveIsExactlyOneTransaction) {
    auto s = openSettingsStore(file);
    SqliteSettingsBackend& b = sqliteOf(*s);
    EXPECT_EQ(b.committedTransactions(), 0u);

    for (const char* k : {"product_id", "payload", "receipt", "signed_data", "signature"}) s->setString(k, k);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(b.committedTransactions(), 1u);

    ASSERT_TRUE(s->save());  // nothing pending: no transaction at all
    EXPECT_EQ(b.committedTransactions(), 1u);

    s->setInt("one", 1);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(b.committedTransactions(), 2u);
}

TEST_F(SqliteSettingsTest, FailedCommitAppliesNothingAndIsRetriedByTheNextSave) {
    auto s = openSettingsStore(file);
    s->setString("receipt", "old");
    ASSERT_TRUE(s->save());
    // A write that fails in the middle of the batch, after two entries of it
    // have already been written inside the transaction.
    execOn(file,
           "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'signature' "
           "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");

    LogCapture log;
    s->setString("receipt", "new");
    s->setString("signed_data", "new");
    s->setString("signature", "new");
    EXPECT_FALSE(s->save());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("refused for the test"), std::string::npos) << log.errors()[0];
    EXPECT_NE(log.errors()[0].find(file.string()), std::string::npos) << log.errors()[0];
    EXPECT_TRUE(s->hasPendingChanges());

    {
        auto other = openSettingsStore(file);
        EXPECT_EQ(other->getString("receipt"), "old");
        EXPECT_FALSE(other->hasKey("signed_data"));
        EXPECT_FALSE(other->hasKey("signature"));
    }

    execOn(file, "DROP TRIGGER refuse");
    EXPECT_TRUE(s->save());
    auto reopened = openSettingsStore(file);
    EXPECT_EQ(reopened->getString("receipt"), "new");
    EXPECT_EQ(reopened->getString("signed_data"), "new");
    EXPECT_EQ(reopened->getString("signature"), "new");
}

// A damaged settings file of each kind is moved aside, with its companions,
// and the client goes on with an empty store in a fresh file.
TEST_F(SqliteSettingsTest, UnusableFileIsMovedAsideAndTheStoreStartsEmpty) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& file);
        const char* reason;  // part of the error line
        bool walOnly;        // the damage is in the -wal file only
    };
    const Case cases[] = {
        {"not a database", [](const fs::path& f) { writeBytes(f, std::string(8192, 'x')); }, "not a database", false},
        {"table of the wrong shape",
         [](const fs::path& f) { execOn(f, "CREATE TABLE settings (name TEXT, data BLOB)"); }, "wrong columns", false},
        {"table of the wrong shape, left in the -wal file by a crash",
         [](const fs::path& f) { crashAfter(f, "CREATE TABLE settings (name TEXT, data BLOB)"); }, "wrong columns",
         true},
        {"schema of a newer format",
         [](const fs::path& f) {
             execOn(f, "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value)");
             std::string bytes = readBytes(f);
             bytes[47] = 9;  // schema format number: SQLite knows 1 to 4
             writeBytes(f, bytes);
         },
         "unsupported file format", false},
        {"damaged pages",
         [](const fs::path& f) {
             execOn(f,
                    "PRAGMA page_size = 1024; CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT "
                    "NULL, value); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                    "INSERT INTO settings SELECT 'key' || i, 'text', hex(randomblob(40)) FROM n;");
             std::string bytes = readBytes(f);
             ASSERT_GT(bytes.size(), 6u * 1024);
             for (std::size_t i = 3 * 1024; i < 5 * 1024; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
             writeBytes(f, bytes);
         },
         "integrity check", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir d;
        const fs::path f = d / "settings.db";
        c.make(f);
        const std::string original = readBytes(f);

        LogCapture log;
        auto s = openSettingsStore(f);
        EXPECT_EQ(s->backend().location(), f.string());
        EXPECT_TRUE(s->entries().empty());

        fs::path aside;
        for (const auto& entry : fs::directory_iterator(d.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("settings.db.corrupt-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
                aside = entry.path();
        }
        ASSERT_FALSE(aside.empty());
        // Moved as it was: the bytes untouched, and a -wal file with it.
        EXPECT_TRUE(readBytes(aside) == original);
        if (c.walOnly) {
            EXPECT_TRUE(fs::exists(aside.string() + "-wal"));
            EXPECT_EQ(columnsOf(aside), (std::vector<std::string>{"name", "data"}));
        }

        ASSERT_EQ(log.errors().size(), 1u);
        const std::string line = log.errors()[0];
        EXPECT_NE(line.find(f.string()), std::string::npos) << line;
        EXPECT_NE(line.find(aside.string()), std::string::npos) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;

        // The fresh file works and keeps what is saved.
        s->setString("webv_uid", "u1");
        ASSERT_TRUE(s->save());
        s.reset();
        EXPECT_EQ(openSettingsStore(f)->getString("webv_uid"), "u1");
    }
}

TEST_F(SqliteSettingsTest, SecondDamagedFileInTheSameSecondGetsItsOwnName) {
    fs::create_directories(file.parent_path());
    for (int i = 0; i < 2; ++i) {
        writeBytes(file, "garbage " + std::to_string(i) + std::string(4096, 'g'));
        openSettingsStore(file);
    }
    int asides = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("settings.db.corrupt-")) ++asides;
    }
    EXPECT_EQ(asides, 2);
}

// A settings file (or a companion of it) that is no regular file is left as
// it is with one line, and the run keeps its settings in memory: reading a
// FIFO would wait for ever. Opened in a child, so that a hang fails the case
// instead of the whole test.
TEST_F(SqliteSettingsTest, AnOddFileInPlaceOfTheSettingsIsLeftAloneWithOneLine) {
    const struct {
        const char* name;
        std::string suffix;
        std::function<bool(const fs::path&)> make;
        const char* said;
    } cases[] = {
        {"FIFO", "", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }, "is a FIFO"},
        {"FIFO as -wal", "-wal", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }, "is a FIFO"},
        {"directory", "", [](const fs::path& p) { return fs::create_directory(p); }, "is a directory"},
        {"socket", "",
         [](const fs::path& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
             const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             if (fd >= 0) close(fd);
             return ok;
         },
         "is a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir d;
        const fs::path f = d / "settings.db";
        ASSERT_TRUE(c.make(f.string() + c.suffix));
        const fs::file_type before = fs::status(f.string() + c.suffix).type();
        testsupport::Process child;
        ASSERT_TRUE(child.fork([&] {
            engine::Engine ce;
            ce.log().setStderr(false);
            LogCapture log;
            auto s = openSettingsStore(f);
            if (s->backend().location() != "memory") return 3;
            if (log.errors().size() != 1 || log.errors()[0].find(c.said) == std::string::npos) return 4;
            if (log.errors()[0].find("memory only") == std::string::npos) return 5;
            s->setInt("still", 1);
            return s->save() && s->getInt("still") == 1 ? 0 : 6;
        }));
        const int status = child.wait(30);
        if (status == -1) child.kill();
        EXPECT_EQ(status, 0) << "-1: the start hung";
        EXPECT_EQ(fs::status(f.string() + c.suffix).type(), before) << "left as it is";
    }
}

TEST_F(SqliteSettingsTest, FolderThatCannotHoldAFileGivesAMemoryStore) {
    // A regular file where the folder should be: no folder can be made there
    // (unlike a read-only folder, this holds for root too).
    writeBytes(dir / "occupied", "not a folder");
    LogCapture log;
    auto s = openSettingsStore(dir / "occupied" / "quorvel" / "settings.db");
    EXPECT_EQ(s->backend().location(), "memory");
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("memory only"), std::string::npos) << log.errors()[0];
    s->setInt("still", 1);
    EXPECT_TRUE(s->save());
    EXPECT_EQ(s->getInt("still"), 1);
}

// What a child process saw when it opened the settings store.
struct ChildOpen {
    bool ran = false;
    bool skipped = false;  // the child could not take the unprivileged user
    std::string location;
    std::vector<std::string> errors;
    std::string entries;  // "key=value;" of every text entry
};

// Opens the store at `file` in a child process that first calls `prepare`
// (a resource limit, an unprivileged user: faults that hold for root too and
// must not touch the test process itself), then `use` on the open store
// (its error lines are reported too), and reports what it saw.
ChildOpen openInChild(const fs::path& file, const std::function<bool()>& prepare,
                      const std::function<void(engine::Settings&)>& use = {}) {
    testsupport::Process child;
    const bool forked = child.fork(
        [&] {
            if (!prepare()) return 77;
            std::string out;
            {
                engine::Engine e;
                e.log().setStderr(false);
                LogCapture log;
                auto s = openSettingsStore(file);
                if (use) use(*s);
                out += s->backend().location() + "\n";
                for (const auto& entry : s->entries()) {
                    if (const auto* t = std::get_if<std::string>(&entry.value)) out += entry.key + "=" + *t + ";";
                }
                out += "\n";
                for (const std::string& line : log.errors()) out += line + "\n";
            }
            const char* p = out.data();
            std::size_t left = out.size();
            while (left > 0) {
                const ssize_t n = write(STDOUT_FILENO, p, left);
                if (n <= 0) return 1;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            return 0;
        },
        testsupport::Sink::pipe());
    if (!forked) return {};
    const std::string got = child.readAll();
    const int status = child.wait(60);
    ChildOpen r;
    if (status == 77) {
        r.skipped = true;
        return r;
    }
    if (status != 0) return r;
    r.ran = true;
    std::istringstream in(got);
    std::getline(in, r.location);
    std::getline(in, r.entries);
    for (std::string line; std::getline(in, line);) r.errors.push_back(line);
    return r;
}

// Root writes into read-only files and folders; a child that drops to an
// unprivileged user meets the permissions as anyone else would.
constexpr uid_t kUnprivileged = 65534;
bool becomeUnprivileged() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kUnprivileged) == 0 && setuid(kUnprivileged) == 0;
}

// Hands the folder and everything in it to the unprivileged user, as the
// files of that user's own data folder (nothing to do when the tests do not
// run as root).
bool giveToUnprivileged(const fs::path& dir) {
    if (geteuid() != 0) return true;
    if (::chown(dir.c_str(), kUnprivileged, kUnprivileged) != 0) return false;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (::chown(entry.path().c_str(), kUnprivileged, kUnprivileged) != 0) return false;
    }
    return true;
}

// A settings file holding these text entries, closed cleanly, in `folder`
// of `d`, which other users may enter (for a child that drops to one).
fs::path savedFileIn(const testsupport::TempDir& d, const std::string& folder,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::permissions(d.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path f = d / folder / "settings.db";
    auto s = openSettingsStore(f);
    for (const auto& [key, value] : entries) s->setString(key, value);
    EXPECT_TRUE(s->save());
    return f;
}

// A good settings file that cannot be written now is never moved aside: it
// stays byte for byte, the run reads its entries into memory, one error line
// says why, and the next start that can write uses it as it was.
TEST_F(SqliteSettingsTest, GoodFileThatCannotBeWrittenNowStaysInPlace) {
    struct Case {
        const char* name;
        // Makes the fault on `dir` / `file` in the test process (undone by `undo`).
        void (*make)(const fs::path& dir, const fs::path& file);
        void (*undo)(const fs::path& dir, const fs::path& file);
        bool (*inChild)();
        const char* cause;  // part of the error line
    };
    const Case cases[] = {
        // A full disk as the client meets it at start: WAL's shared-memory
        // file cannot be grown ("disk I/O error"). A file size limit fails
        // the same call for any user.
        {"shared-memory file cannot be grown (full disk)", [](const fs::path&, const fs::path&) {},
         [](const fs::path&, const fs::path&) {},
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{1024, 1024};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         "disk I/O error"},
        {"read-only file",
         [](const fs::path& d, const fs::path& f) {
             fs::permissions(d, fs::perms::all);
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         [](const fs::path& d, const fs::path& f) {
             fs::permissions(d, fs::perms::owner_all);
             fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
         },
         becomeUnprivileged, "the file is read-only"},
        {"read-only folder",
         [](const fs::path& d, const fs::path& f) {
             fs::permissions(
                 f, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
             fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         },
         [](const fs::path& d, const fs::path& f) {
             fs::permissions(d, fs::perms::owner_all);
             fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
         },
         becomeUnprivileged, "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir d;
        // Characters that mean something in a file: URI, read through one.
        const fs::path f = savedFileIn(d, "da ta%20?#", {{"webv_uid", "device-1"}, {"receipt", "pending purchase"}});
        const fs::path folder = f.parent_path();
        ASSERT_FALSE(fs::exists(f.string() + "-wal"));  // closed cleanly: everything is in the file
        const std::string original = readBytes(f);
        c.make(folder, f);
        const ChildOpen seen = openInChild(f, c.inChild);
        c.undo(folder, f);
        if (seen.skipped) GTEST_SKIP() << "cannot take an unprivileged user id";
        ASSERT_TRUE(seen.ran);

        EXPECT_EQ(seen.location, "memory");
        EXPECT_EQ(seen.entries, "receipt=pending purchase;webv_uid=device-1;");
        ASSERT_EQ(seen.errors.size(), 1u);
        const std::string& line = seen.errors[0];
        EXPECT_NE(line.find(f.string()), std::string::npos) << line;
        EXPECT_NE(line.find(c.cause), std::string::npos) << line;
        EXPECT_NE(line.find("left as it is"), std::string::npos) << line;
        EXPECT_NE(line.find("memory only"), std::string::npos) << line;
        EXPECT_EQ(line.find("corrupt"), std::string::npos) << line;

        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("settings.db.corrupt-")) << entry.path();
        }
        EXPECT_TRUE(readBytes(f) == original);
        auto next = openSettingsStore(f);
        EXPECT_EQ(next->backend().location(), f.string());
        EXPECT_EQ(next->getString("webv_uid"), "device-1");
        EXPECT_EQ(next->getString("receipt"), "pending purchase");
    }
}

// A run that finds the file read-only must not leave side files behind that
// keep the next run, with the file writable again, from writing it.
TEST_F(SqliteSettingsTest, AReadOnlyRunLeavesTheFileWritableForTheNextRun) {
    struct Case {
        const char* name;
        bool walLeftAlone;  // a -wal file without its -shm (a crash, then a copy of the folder)
    };
    for (const Case& c : {Case{"closed cleanly", false}, Case{"a -wal file without its -shm", true}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir d;
        const fs::path f = savedFileIn(d, "data", {{"webv_uid", "device-1"}});
        const fs::path folder = f.parent_path();
        std::string expected = "webv_uid=device-1;";
        if (c.walLeftAlone) {
            crashAfter(f, "INSERT INTO settings VALUES ('receipt', 'text', 'pending purchase')");
            fs::remove(f.string() + "-shm");
            expected = "receipt=pending purchase;" + expected;
        }
        if (!giveToUnprivileged(folder)) GTEST_SKIP() << "cannot hand the folder to an unprivileged user";
        const auto writable =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const ChildOpen readOnly = openInChild(f, becomeUnprivileged);
        fs::permissions(f, writable);
        if (readOnly.skipped) GTEST_SKIP() << "cannot take an unprivileged user id";
        ASSERT_TRUE(readOnly.ran);
        EXPECT_EQ(readOnly.location, "memory");
        EXPECT_EQ(readOnly.entries, expected);
        if (!c.walLeftAlone) {
            // The file alone holds every entry: reading it creates nothing.
            for (const char* side : {"-wal", "-shm"}) {
                EXPECT_FALSE(fs::exists(f.string() + side)) << side << " made by a run that could not write";
            }
        }

        // The file is writable again: the next run uses it and saves.
        const ChildOpen next = openInChild(f, becomeUnprivileged, [](engine::Settings& s) {
            s.setString("later", "saved");
            s.save();
        });
        ASSERT_TRUE(next.ran);
        EXPECT_EQ(next.location, f.string());
        EXPECT_EQ(next.errors, std::vector<std::string>{});
        EXPECT_EQ(next.entries, "later=saved;" + expected);
        for (const char* side : {"-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(f.string() + side)) << side << " left after a clean close";
        }
    }
}

// A side file that stays unwritable (another user's) would fail every save:
// the run keeps the entries in memory and one line names the side file.
TEST_F(SqliteSettingsTest, ASideFileOfAnotherUserKeepsTheSettingsInMemory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a side file of another user";
    testsupport::TempDir d;
    const fs::path f = savedFileIn(d, "data", {{"webv_uid", "device-1"}});
    const fs::path folder = f.parent_path();
    // A run as root that ended without closing the file left its side files.
    crashAfter(f, "INSERT INTO settings VALUES ('receipt', 'text', 'pending purchase')");
    ASSERT_TRUE(giveToUnprivileged(folder));
    const fs::path shm = f.string() + "-shm";
    ASSERT_EQ(::chown(shm.c_str(), 0, 0), 0);
    const ChildOpen seen = openInChild(f, becomeUnprivileged);
    if (seen.skipped) GTEST_SKIP() << "cannot take an unprivileged user id";
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.location, "memory");
    EXPECT_EQ(seen.entries, "receipt=pending purchase;webv_uid=device-1;");
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_NE(seen.errors[0].find("its side file " + shm.string() + " is not writable"), std::string::npos)
        << seen.errors[0];
    EXPECT_NE(seen.errors[0].find("memory only"), std::string::npos) << seen.errors[0];
}

// A file that cannot be created names the folder as the cause.
TEST_F(SqliteSettingsTest, ReadOnlyFolderGivesAMemoryStoreAndNamesTheFolder) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path folder = dir / "data";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const ChildOpen seen = openInChild(folder / "settings.db", becomeUnprivileged);
    fs::permissions(folder, fs::perms::owner_all);
    if (seen.skipped) GTEST_SKIP() << "cannot take an unprivileged user id";
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.location, "memory");
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_NE(seen.errors[0].find("the folder " + folder.string() + " is not writable (Permission denied)"),
              std::string::npos)
        << seen.errors[0];
    EXPECT_FALSE(fs::exists(folder / "settings.db"));
}

TEST_F(SqliteSettingsTest, FileLockedByAnotherProcessIsLeftInPlace) {
    {
        auto s = openSettingsStore(file);
        s->setString("webv_uid", "kept");
        ASSERT_TRUE(s->save());
    }
    // Another client holding the file exclusively.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    LogCapture log;
    auto s = openSettingsStore(file);
    EXPECT_EQ(s->backend().location(), "memory");
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("locked"), std::string::npos) << log.errors()[0];

    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("settings.db.corrupt-")) << entry.path();
    }
    EXPECT_EQ(openSettingsStore(file)->getString("webv_uid"), "kept");
}

}  // namespace
