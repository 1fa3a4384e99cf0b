// One SQLite file kept the way every durable store of the client keeps its
// file (the settings, the sandbox store's purchases):
//
// - opened read-write, created (not its folder) when missing, with a wait of
//   2 s for another connection's lock;
// - refused when it can only be read, so that a run that cannot write
//   creates no -wal or -shm file beside it; side files of the file's
//   read-only mode that such a run of an older client left are given the
//   file's own mode again, since SQLite could not write through them;
// - checked (PRAGMA integrity_check) and, by the caller, inspected before
//   anything is written, so a file found damaged is left exactly as it was;
// - in WAL mode with synchronous=FULL, the folder synced after the file was
//   created, so a commit is on disk when it returns;
// - changed only through transaction(): one BEGIN IMMEDIATE ... COMMIT per
//   save, rolled back whole when any step fails.
//
// What a failure says about the file is one of three faults; what a damaged
// file then gets is for the caller to decide (the settings move it aside,
// the store leaves it alone).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {

// A failure of the system under the file (a full disk, no permission, an
// I/O error) says nothing about its contents, so the file stays; so does a
// file another process holds locked. Every other failure comes from what
// SQLite read in the file (not a database, damaged pages, a schema of
// another format or shape). "Out of memory" counts as damage: a few records
// never need much, and damaged pages that claim a huge record give it on
// every start.
enum class Fault { Busy, Damaged, Environment };

struct OpenFailure {
    Fault fault = Fault::Damaged;
    std::string reason;  // for Environment: the cause in words, e.g. "the file is read-only"
};

class DurableDatabase {
public:
    // A step of the caller's own while the file opens: the failure
    // (failure() or damaged()) when the file cannot be used, else nothing.
    using Step = std::function<std::optional<OpenFailure>(DurableDatabase& db)>;

    // Opens `file`. `inspect` runs after the integrity check and before
    // anything is written (read-only checks of the schema); `setup` runs
    // last (creating the schema, preparing statements, first reads). Null,
    // with `failure` filled, when the file cannot be used; it is then closed
    // without a checkpoint, so its -wal file stays as it was.
    static std::unique_ptr<DurableDatabase> open(const std::filesystem::path& file, OpenFailure& failure,
                                                 const Step& inspect = {}, const Step& setup = {});

    // Whether commits wait until they are on disk (on, the default, for
    // every real store). Off, the file's contents are the same but nothing
    // is flushed: for the fuzz target, which tests reading files, not disks.
    static void setDurable(bool durable);
    static bool durable();

    ~DurableDatabase();
    DurableDatabase(const DurableDatabase&) = delete;
    DurableDatabase& operator=(const DurableDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    const std::filesystem::path& file() const { return file_; }
    // SQLite's message for the last failure on this connection.
    std::string lastError() const;

    // A statement kept until the file closes; null when it cannot be
    // prepared (see failure()).
    sqlite3_stmt* prepare(const std::string& sql);
    // What the connection's last failure says about the file, with `why`
    // as the reason (replaced by the system's cause for an environment
    // fault).
    OpenFailure failure(std::string why) const;
    // A file whose contents are not what its caller stores.
    static OpenFailure damaged(std::string why) { return {Fault::Damaged, std::move(why)}; }

    // Runs `body` inside one transaction and commits it. `body` returns
    // false, with what failed in `what` ("cannot write \"key\""), to roll
    // everything back. False with the reason in `error` ("<what>: <SQLite's
    // message>") when a step, the BEGIN or the COMMIT failed; nothing of the
    // transaction is then in the file.
    bool transaction(const std::function<bool(std::string& what)>& body, std::string& error);

    // Transactions committed since the file was opened (SQLite's commit
    // hook: every successful transaction() adds exactly one).
    std::uint64_t commits() const { return commits_; }

private:
    explicit DurableDatabase(std::filesystem::path file) : file_(std::move(file)) {}
    OpenFailure failure(int rc, std::string why) const;

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    std::uint64_t commits_ = 0;
};

// A statement prepared for one use, finalized when it goes out of scope.
class OneShot {
public:
    OneShot(sqlite3* db, const char* sql);
    ~OneShot();
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;
    bool prepared() const;
    int step();
    int rc() const { return rc_; }
    sqlite3_stmt* statement() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = 0;
};

// Steps `stmt` until it has no more rows, then resets it and clears its
// bindings. SQLite's result of the last step: SQLITE_DONE when it finished.
int runToEnd(sqlite3_stmt* stmt);
// Resets a statement stepped by hand and clears its bindings.
void finish(sqlite3_stmt* stmt);
// Binds text that stays alive until the statement is finished.
int bindText(sqlite3_stmt* stmt, int index, std::string_view text);
// A text column, embedded zero bytes kept; empty for NULL.
std::string columnText(sqlite3_stmt* stmt, int col);

// Makes a newly created (or renamed) file's directory entry durable.
void syncFolder(const std::filesystem::path& dir);

}  // namespace platform::sqlite
