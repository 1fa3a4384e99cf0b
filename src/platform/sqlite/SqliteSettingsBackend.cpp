/*
 * Keeps typed settings in one SQLite table and decides what the client runs on when that table
 * cannot be used. openSettingsStore() checks the paths, tries open(), and turns each failure into
 * a memory store or a fresh file beside the old one. While the file opens, one callback checks the
 * table's shape and a second creates what is missing, prepares the statements and reads the
 * entries, which the first loadAll() then hands over. Later saves go through commit() as one
 * transaction each. The read-only route uses the same query and row reader, so both accept and
 * skip the same entries.
 */
#include "platform/sqlite/SqliteSettingsBackend.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "engine/Log.h"
#include "engine/Url.h"

namespace fs = std::filesystem;

namespace platform::sqlite {

namespace {

// What a path is when it exists and is no regular file ("a FIFO", "a
// directory" ...), empty otherwise. Reading a FIFO would wait for a writer
// for ever, so the settings' files are looked at before SQLite opens them.
std::string oddFile(const fs::path& path) {
    // With an error code passed, a path that cannot be examined gives an empty result instead of
    // an exception, as a missing path does. Links are followed, so a link to a regular file passes
    // and a link to a FIFO is reported.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    switch (st.type()) {
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::directory: return "a directory";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::block:
        case fs::file_type::character: return "a device";
        default: return {};
    }
}

// The value column has no declared type, so SQLite stores what is bound without converting it: the
// text "12" stays text and an int stays an integer. NOT NULL is spelled out because SQLite
// otherwise allows NULL in a text primary key. The primary key also gives the upsert's ON CONFLICT
// (key) its unique index.
constexpr const char* kCreateTable = "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value)";

// Reads every entry through `select` (key, type, value). Returns SQLite's
// result of the last step: SQLITE_DONE when all were read.
int readEntries(sqlite3_stmt* select, std::vector<engine::SettingEntry>& out) {
    // Entries of a failed read stay in `out` up to the row that failed, so a caller that must not
    // use a partial list has to check the result and clear it.
    out.clear();
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        std::string key = columnText(select, 0);
        const std::string type = columnText(select, 1);
        if (type == "int") {
            // Read as 64 bits first, because sqlite3_column_int would keep just the low 32 bits: a
            // stored 4294967297 would arrive as 1 rather than being skipped.
            const sqlite3_int64 v = sqlite3_column_int64(select, 2);
            if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
                engine::logError("settings: skipped the entry \"" + key + "\": integer beyond 32 bits");
                // Skipping concerns the list alone. The row stays in the table and the remaining
                // entries are still read.
                continue;
            }
            out.push_back({std::move(key), static_cast<std::int32_t>(v)});
        } else if (type == "float") {
            // SQLite stores a NaN as NULL.
            const float v = sqlite3_column_type(select, 2) == SQLITE_NULL
                                ? std::numeric_limits<float>::quiet_NaN()
                                : static_cast<float>(sqlite3_column_double(select, 2));
            out.push_back({std::move(key), v});
        } else if (type == "text") {
            out.push_back({std::move(key), columnText(select, 2)});
        } else {
            engine::logError("settings: skipped the entry \"" + key + "\" of unknown type \"" + type + "\"");
        }
    }
    // The statement is kept and stepped again by later reads, so it has to be rewound here. This
    // also ends its read of the database. The result returned is that of the last step, not of the
    // reset.
    sqlite3_reset(select);
    return rc;
}

constexpr const char* kSelectAll = "SELECT key, type, value FROM settings ORDER BY key";

// The UTC time to the second, 16 characters in this format, which fits the buffer with its closing
// zero. Two calls within one second give the same text, so the caller has to deal with a name
// already taken.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

fs::path withSuffix(const fs::path& p, const std::string& suffix) {
    fs::path out = p;
    out += suffix;
    return out;
}

// Renames `file` and its -wal, -shm and -journal companions to "<file>.corrupt-<UTC
// time>" (with "-2", "-3", ... when that name is taken). Returns the new name
// of the file, or an empty path with the reason in `error`.
fs::path moveAside(const fs::path& file, std::string& error) {
    const std::string stamp = ".corrupt-" + utcStamp();
    fs::path aside = withSuffix(file, stamp);
    std::error_code ec;
    // The -wal name is tested too, since a rename replaces an existing target and would destroy
    // the log of a file set aside earlier. If the plain stamp is taken, the next names tried end
    // in "-2", "-3" and so on; after "-1000" is found taken as well, the loop gives up.
    for (int n = 2; fs::exists(aside, ec) || fs::exists(withSuffix(aside, "-wal"), ec); ++n) {
        if (n > 1000) {
            error = "no free name beside it";
            return {};
        }
        aside = withSuffix(file, stamp + "-" + std::to_string(n));
    }
    // The main file may be missing while a companion is still there, in which case the companions
    // alone are moved. When the main file itself cannot be renamed, nothing has been moved yet.
    if (fs::exists(file, ec)) {
        fs::rename(file, aside, ec);
        if (ec) {
            error = ec.message();
            return {};
        }
    }
    // A -wal or hot -journal file left behind would be applied to the fresh
    // file, so a companion that cannot be moved fails the whole move.
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        const fs::path from = withSuffix(file, companion);
        if (!fs::exists(from, ec)) continue;
        fs::rename(from, withSuffix(aside, companion), ec);
        if (ec) {
            error = "cannot move " + from.string() + ": " + ec.message();
            return {};
        }
    }
    // One sync after the last rename covers them all, since the files share a folder.
    syncFolder(file.parent_path());
    return aside;
}

}  // namespace

SqliteSettingsBackend::SqliteSettingsBackend(fs::path path) : path_(std::move(path)) {}

SqliteSettingsBackend::~SqliteSettingsBackend() = default;

// Needs an opened database: open() hands out a backend only after db_ is set, so there is no null
// check.
std::uint64_t SqliteSettingsBackend::committedTransactions() const { return db_->commits(); }

SqliteSettingsBackend::OpenResult SqliteSettingsBackend::open(const fs::path& path) {
    // Both callbacks fill this object through a reference while its db_ is still null, so they
    // must use the `db` they are given. On failure the half-filled object is dropped on return.
    std::unique_ptr<SqliteSettingsBackend> b(new SqliteSettingsBackend(path));
    bool missingTable = false;
    // Columns must be exactly (key primary key, type, value); a missing
    // table is made once the file may be written.
    auto inspect = [&](DurableDatabase& db) -> std::optional<OpenFailure> {
        OneShot info(db.handle(), "PRAGMA table_info(settings)");
        if (!info.prepared()) return db.failure(db.lastError());
        std::vector<std::pair<std::string, int>> columns;
        // Column 1 of table_info is the name and column 5 the position within the primary key,
        // counted from 1, with 0 for a column outside it. Names, order and key are therefore
        // compared, but declared types are not.
        while (info.step() == SQLITE_ROW)
            columns.emplace_back(columnText(info.statement(), 1), sqlite3_column_int(info.statement(), 5));
        // A failed step ends the loop just as the last row does. Without this check a read error
        // on the first row would look like a missing table.
        if (info.rc() != SQLITE_DONE) return db.failure(db.lastError());
        if (!columns.empty() &&
            columns != std::vector<std::pair<std::string, int>>{{"key", 1}, {"type", 0}, {"value", 0}}) {
            return DurableDatabase::damaged("the settings table has the wrong columns");
        }
        // table_info gives no rows for a table that does not exist, rather than an error. setup
        // reads this flag afterwards.
        missingTable = columns.empty();
        return std::nullopt;
    };
    // The table has to be created before the statements are prepared, since preparing them fails
    // without it. The first read comes last because it uses one of them.
    auto setup = [&](DurableDatabase& db) -> std::optional<OpenFailure> {
        if (missingTable && sqlite3_exec(db.handle(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return db.failure(db.lastError());
        }
        // A schema that does not take the client's statements (a trigger on
        // a table that is not there, say) is a file of another shape.
        b->upsert_ = db.prepare(
            "INSERT INTO settings (key, type, value) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value");
        b->remove_ = db.prepare("DELETE FROM settings WHERE key = ?1");
        b->removeAll_ = db.prepare("DELETE FROM settings");
        b->selectAll_ = db.prepare(kSelectAll);
        if (b->upsert_ == nullptr || b->remove_ == nullptr || b->removeAll_ == nullptr || b->selectAll_ == nullptr) {
            return db.failure(db.lastError());
        }
        if (readEntries(b->selectAll_, b->loaded_) != SQLITE_DONE) {
            return db.failure("cannot read the entries: " + db.lastError());
        }
        return std::nullopt;
    };

    OpenResult result;
    OpenFailure failure;
    // Runs inspect, then setup. The statements that setup stored in the backend belong to this
    // database, so they are valid as long as db_ is.
    b->db_ = DurableDatabase::open(path, failure, inspect, setup);
    if (!b->db_) {
        result.status = failure.fault == Fault::Busy          ? OpenStatus::InUse
                        : failure.fault == Fault::Environment ? OpenStatus::Unavailable
                                                              : OpenStatus::Unusable;
        result.error = std::move(failure.reason);
        return result;
    }
    result.backend = std::move(b);
    result.status = OpenStatus::Ok;
    return result;
}

// The first call returns the entries as they were when the file was opened, so it has to come
// before any commit() whose changes it should show. Later calls query the table again. If such a
// read fails, the error is logged and the entries read so far are returned.
std::vector<engine::SettingEntry> SqliteSettingsBackend::loadAll() {
    if (!loadedTaken_) {
        loadedTaken_ = true;
        return std::exchange(loaded_, {});
    }
    std::vector<engine::SettingEntry> entries;
    if (readEntries(selectAll_, entries) != SQLITE_DONE)
        engine::logError("settings: " + location() + ": cannot read the entries: " + db_->lastError());
    return entries;
}

bool SqliteSettingsBackend::commit(const std::vector<engine::SettingChange>& changes, std::string& error) {
    return db_->transaction(
        [&](std::string& what) {
            // Changes are applied in list order, and the order matters: a delete-all followed by a
            // write of "a" leaves just "a", while the reverse leaves nothing. Removing a key that
            // is not there counts as success.
            for (const engine::SettingChange& c : changes) {
                int rc;
                if (c.deleteAll) {
                    rc = runToEnd(removeAll_);
                } else if (!c.value) {
                    bindText(remove_, 1, c.key);
                    rc = runToEnd(remove_);
                } else {
                    // The bound text is not copied, so it has to outlive the run of the statement;
                    // `changes` does, as each statement finishes within its own turn of the loop.
                    bindText(upsert_, 1, c.key);
                    if (const auto* i = std::get_if<std::int32_t>(&*c.value)) {
                        bindText(upsert_, 2, "int");
                        sqlite3_bind_int(upsert_, 3, *i);
                    } else if (const auto* f = std::get_if<float>(&*c.value)) {
                        bindText(upsert_, 2, "float");
                        // Every float has an exact double, so the value read back and narrowed
                        // again is the same.
                        sqlite3_bind_double(upsert_, 3, static_cast<double>(*f));
                    } else {
                        bindText(upsert_, 2, "text");
                        bindText(upsert_, 3, std::get<std::string>(*c.value));
                    }
                    rc = runToEnd(upsert_);
                }
                // The first change that fails ends the loop, and returning false makes
                // transaction() undo the earlier ones too.
                if (rc != SQLITE_DONE) {
                    what = c.deleteAll ? "cannot remove every entry" : "cannot write \"" + c.key + "\"";
                    return false;
                }
            }
            return true;
        },
        error);
}

namespace {

// A path as a file: URI, each part between slashes percent-encoded, for
// opening with URI parameters.
std::string fileUri(const fs::path& path) {
    // Encoding keeps characters such as "?" and "#" in a name from being read as the start of the
    // URI's parameters or fragment. For "/a?b/c" the parts are "", "a?b" and "c", giving
    // "file:/a%3Fb/c"; the last part has no slash after it, so `at` becomes 7, past the length of
    // 6, and the loop ends.
    const std::string text = fs::absolute(path).string();
    std::string uri = "file:";
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        uri += engine::urlEscape(std::string_view(text).substr(at, slash - at));
        if (slash < text.size()) uri += '/';
        at = slash + 1;
    }
    return uri;
}

// One read-only attempt at the entries; SQLITE_DONE when all were read.
int readWith(const std::string& name, int flags, std::vector<engine::SettingEntry>& out, std::string& error) {
    // sqlite3_open_v2 can hand back a connection even when it fails. It therefore supplies the
    // message and is closed on every path, and the message is copied before the close because it
    // belongs to the connection.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 2000);
        OneShot info(db, "PRAGMA table_info(settings)");
        int columns = 0;
        if (info.prepared()) {
            while (info.step() == SQLITE_ROW) ++columns;
        }
        rc = info.prepared() ? info.rc() : sqlite3_extended_errcode(db);
        // A missing table is a successful read with no entries, which is why the columns are
        // counted before the query is prepared; preparing it without the table would be an error.
        if (rc == SQLITE_DONE && columns > 0) {
            sqlite3_stmt* select = nullptr;
            rc = sqlite3_prepare_v2(db, kSelectAll, -1, &select, nullptr);
            if (rc == SQLITE_OK) rc = readEntries(select, out);
            sqlite3_finalize(select);
        } else if (rc == SQLITE_DONE) {
            out.clear();
        }
    }
    if (rc != SQLITE_DONE) error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return rc;
}

}  // namespace

bool readSettingsInPlace(const fs::path& path, std::vector<engine::SettingEntry>& out, std::string& error) {
    out.clear();
    std::error_code ec;
    if (!fs::exists(path, ec)) return true;
    // immutable=1: no locks, no -shm and no -wal, so nothing is created. A
    // read-only connection to a file in WAL mode would create both, with the
    // file's mode, and leave them behind (it may not checkpoint), so it is
    // only used when a -wal or -journal file holds what the file alone does
    // not.
    const std::string immutable = fileUri(path) + "?immutable=1";
    constexpr int kImmutableFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    if (!fs::exists(withSuffix(path, "-wal"), ec) && !fs::exists(withSuffix(path, "-journal"), ec)) {
        if (readWith(immutable, kImmutableFlags, out, error) == SQLITE_DONE) return true;
        out.clear();
        return false;
    }
    // With a log or journal present, the normal read-only connection goes first because it can
    // take their contents into account. If it fails, the main file alone is tried, and should that
    // fail too, the caller gets the first attempt's error, the second being dropped.
    if (readWith(path.string(), SQLITE_OPEN_READONLY, out, error) == SQLITE_DONE) return true;
    std::string second;
    if (readWith(immutable, kImmutableFlags, out, second) == SQLITE_DONE) return true;
    out.clear();
    return false;
}

std::unique_ptr<engine::Settings> openSettingsStore(const fs::path& file) {
    constexpr const char* kMemoryOnly = "; settings are kept in memory only for this run";
    // Logs the one line that explains this run, then builds a store over memory, seeded with
    // whatever entries could be read.
    auto memoryStore = [&](const std::string& line, std::vector<engine::SettingEntry> entries = {}) {
        engine::logError(line);
        auto backend = std::make_unique<engine::MemorySettingsBackend>(/*durable=*/false);
        if (!entries.empty()) {
            std::vector<engine::SettingChange> changes;
            changes.reserve(entries.size());
            for (engine::SettingEntry& entry : entries)
                changes.push_back({std::move(entry.key), std::move(entry.value)});
            std::string ignored;
            backend->commit(changes, ignored);
        }
        return std::make_unique<engine::Settings>(std::move(backend));
    };

    std::error_code ec;
    // A bare file name has an empty parent path, meaning the current folder, and there is nothing
    // to create.
    if (const fs::path dir = file.parent_path(); !dir.empty()) {
        fs::create_directories(dir, ec);
        if (ec)
            return memoryStore("settings: cannot create the folder " + dir.string() + " (" + ec.message() + ")" +
                               kMemoryOnly);
    }
    for (const fs::path& f : {file, withSuffix(file, "-wal"), withSuffix(file, "-shm"), withSuffix(file, "-journal")}) {
        if (const std::string odd = oddFile(f); !odd.empty())
            return memoryStore("settings: " + f.string() + " is " + odd + ", not a file; left as it is" + kMemoryOnly);
    }
    // Has to be taken before the open, which may create the file itself. It separates a file that
    // could not be created from an existing one that is damaged, so that a failed creation does
    // not lead to moving files aside.
    const bool existed = fs::exists(file, ec) || fs::exists(withSuffix(file, "-wal"), ec);

    SqliteSettingsBackend::OpenResult first = SqliteSettingsBackend::open(file);
    if (first.backend) return std::make_unique<engine::Settings>(std::move(first.backend));
    if (first.status == SqliteSettingsBackend::OpenStatus::InUse) {
        return memoryStore("settings: " + file.string() + " is locked by another process (" + first.error + ")" +
                           kMemoryOnly);
    }
    if (!existed)
        return memoryStore("settings: cannot create " + file.string() + " (" + first.error + ")" + kMemoryOnly);
    if (first.status == SqliteSettingsBackend::OpenStatus::Unavailable) {
        // Nothing says the file is damaged: it stays as it is for the next
        // start, and this run goes on with what it holds.
        std::vector<engine::SettingEntry> entries;
        std::string readError;
        const std::string head =
            "settings: " + file.string() + " cannot be written (" + first.error + "); left as it is";
        if (!readSettingsInPlace(file, entries, readError)) {
            return memoryStore(head + ", its entries cannot be read (" + readError + ")" + kMemoryOnly);
        }
        // Counted before the call because the entries are moved into it, and C++ does not fix the
        // order in which a call's arguments are evaluated.
        const std::size_t n = entries.size();
        return memoryStore(head + ", read " + std::to_string(n) + (n == 1 ? " entry" : " entries") + kMemoryOnly,
                           std::move(entries));
    }

    // Reached only for an existing file whose status is Unusable, as the branches above return for
    // the other failures. The failed open has already closed its connection, so no handle of this
    // store is still using the files being renamed.
    std::string moveError;
    const fs::path aside = moveAside(file, moveError);
    if (aside.empty()) {
        return memoryStore("settings: " + file.string() + " is unusable (" + first.error +
                           ") and cannot be moved aside (" + moveError + ")" + kMemoryOnly);
    }
    // The old name is free now, so this creates an empty database with a new table. It is tried
    // once, and a second failure ends in memory.
    SqliteSettingsBackend::OpenResult fresh = SqliteSettingsBackend::open(file);
    if (!fresh.backend) {
        return memoryStore("settings: " + file.string() + " was unusable (" + first.error +
                           ") and was moved aside to " + aside.string() + ", but a fresh file cannot be created (" +
                           fresh.error + ")" + kMemoryOnly);
    }
    engine::logError("settings: " + file.string() + " is unusable (" + first.error + "); moved it aside to " +
                     aside.string() + " and started with empty settings");
    return std::make_unique<engine::Settings>(std::move(fresh.backend));
}

}  // namespace platform::sqlite
