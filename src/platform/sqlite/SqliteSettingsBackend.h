// The settings store's entries in an SQLite file.
//
// One table of typed entries, `settings(key TEXT PRIMARY KEY, type TEXT,
// value)`, where type is "int", "float" or "text" and value holds the entry
// in SQLite's matching storage class. The file is a DurableDatabase (WAL,
// synchronous=FULL, a commit is on disk when it returns) and every commit is
// one transaction: after a crash the file holds the state before or after
// it, never a part of it.
//
// Keys and values come from outside (pages, the store), so every statement is
// prepared once with bound parameters; no text is ever spliced into SQL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Settings.h"
#include "platform/sqlite/DurableDatabase.h"

namespace platform::sqlite {

class SqliteSettingsBackend : public engine::SettingsBackend {
public:
    enum class OpenStatus {
        Ok,
        InUse,        // another process holds the file locked; the file is fine
        Unavailable,  // the file cannot be written now (full disk, read-only file
                      // or folder, I/O error); nothing says it is damaged
        Unusable,     // not a database, damaged, or a table of the wrong shape
    };
    struct OpenResult {
        std::unique_ptr<SqliteSettingsBackend> backend;  // set when status is Ok
        OpenStatus status = OpenStatus::Unusable;
        std::string error;
    };

    // Opens the file at `path`, creating it (not its folder) when missing,
    // checks its integrity and the table's shape, and reads every entry.
    static OpenResult open(const std::filesystem::path& path);

    ~SqliteSettingsBackend() override;
    SqliteSettingsBackend(const SqliteSettingsBackend&) = delete;
    SqliteSettingsBackend& operator=(const SqliteSettingsBackend&) = delete;

    std::vector<engine::SettingEntry> loadAll() override;
    bool commit(const std::vector<engine::SettingChange>& changes, std::string& error) override;
    std::string location() const override { return path_.string(); }

    // Transactions that reached the database since it was opened (every
    // successful commit() adds exactly one).
    std::uint64_t committedTransactions() const;

private:
    explicit SqliteSettingsBackend(std::filesystem::path path);

    std::filesystem::path path_;
    std::unique_ptr<DurableDatabase> db_;
    sqlite3_stmt* upsert_ = nullptr;  // statements owned by db_
    sqlite3_stmt* remove_ = nullptr;
    sqlite3_stmt* removeAll_ = nullptr;
    sqlite3_stmt* selectAll_ = nullptr;
    std::vector<engine::SettingEntry> loaded_;  // read while opening, handed over by the first loadAll()
    bool loadedTaken_ = false;
};

// Reads the entries of the file at `path` without writing anything: through
// a read-only connection, else (when even reading needs a file created, as
// WAL's shared-memory file on a full disk) from the main file alone, which
// leaves out what only its -wal file holds. False with the reason in `error`
// when neither works; a missing file or table reads as no entries.
bool readSettingsInPlace(const std::filesystem::path& path, std::vector<engine::SettingEntry>& out, std::string& error);

// Opens the settings store in `file` and returns it ready for the engine.
//
// Creates the file's folder when needed. Only a file found damaged (not a
// database, a failed integrity check, a table of the wrong shape) is renamed
// to "<file>.corrupt-<UTC time>" together with its -wal, -shm and -journal
// files; one error line names both paths, and the store starts empty in a
// fresh file. On any other error (a full disk, a read-only file or folder, an
// I/O error, a file another process holds locked) the file stays as it is,
// its entries are read when they can be, one error line says why, and the
// store lives in memory for this run. So it does, with nothing read, when the
// file or one of its companions is no regular file (a FIFO, a directory, a
// socket, a device).
std::unique_ptr<engine::Settings> openSettingsStore(const std::filesystem::path& file);

}  // namespace platform::sqlite
