#include "platform/sqlite/SqliteSettingsBackend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "engine/Log.h"
#include "engine/Url.h"

namespace fs = std::filesystem;

namespace platform::sqlite {

namespace {

constexpr const char* kCreateTable = "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, value)";

// A statement prepared for one use, finalized when it goes out of scope.
class OneShot {
public:
    OneShot(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~OneShot() { sqlite3_finalize(stmt_); }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;
    bool prepared() const { return rc_ == SQLITE_OK; }
    int step() { return rc_ = sqlite3_step(stmt_); }
    int rc() const { return rc_; }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                            : std::string();
    }
    int integer(int col) const { return sqlite3_column_int(stmt_, col); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// What a failed open says about the file. A failure of the system under the
// file (a full disk, no permission, an I/O error) says nothing about its
// contents, so the file stays; so does a file another process holds locked.
// Every other failure comes from what SQLite read in the file (not a
// database, damaged pages, a schema of another format or shape): only such a
// file may be moved aside. "Out of memory" counts as damage: a few settings
// never need much, and damaged pages that claim a huge record give it on
// every start, which would keep the client off its file for good.
enum class Fault { Busy, Damaged, Environment };

Fault classify(int rc) {
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL: return Fault::Busy;
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_NOLFS:
        case SQLITE_INTERRUPT: return Fault::Environment;
        default: return Fault::Damaged;
    }
}

// The reason of an environment failure in words, with the system's own
// reason when SQLite saw one ("disk I/O error (No space left on device)").
std::string environmentCause(sqlite3* db, int rc, const fs::path& file) {
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (rc == SQLITE_READONLY_DIRECTORY) return "the folder " + dir.string() + " is read-only";
    if ((rc & 0xff) == SQLITE_CANTOPEN && ::access(dir.c_str(), W_OK) != 0) {
        return "the folder " + dir.string() + " is not writable (" + std::strerror(errno) + ")";
    }
    std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // SQLite keeps the last system error even after later successes, so it
    // is only named for the errors that come from the system.
    const int primary = rc & 0xff;
    const int sys = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (sys != 0 && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL)) {
        why += std::string(" (") + std::strerror(sys) + ")";
    }
    return why;
}

// Reads every entry through `select` (key, type, value). Returns SQLite's
// result of the last step: SQLITE_DONE when all were read.
int readEntries(sqlite3_stmt* select, std::vector<engine::SettingEntry>& out) {
    out.clear();
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        std::string key(k != nullptr ? k : "", static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        const std::string_view type = t != nullptr ? t : "";
        if (type == "int") {
            const sqlite3_int64 v = sqlite3_column_int64(select, 2);
            if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
                engine::logError("settings: skipped the entry \"" + key + "\": integer beyond 32 bits");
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
            const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
            out.push_back({std::move(key), std::string(v != nullptr ? v : "",
                                                       static_cast<std::size_t>(sqlite3_column_bytes(select, 2)))});
        } else {
            engine::logError("settings: skipped the entry \"" + key + "\" of unknown type \"" + std::string(type) +
                             "\"");
        }
    }
    sqlite3_reset(select);
    return rc;
}

constexpr const char* kSelectAll = "SELECT key, type, value FROM settings ORDER BY key";

// Runs a statement that must finish without rows or with rows to ignore.
int runToEnd(sqlite3_stmt* stmt) {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc;
}

int bindText(sqlite3_stmt* stmt, int index, const std::string& s) {
    return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
}

bool g_durable = true;

// Makes a newly created file's directory entry durable.
void syncFolder(const fs::path& dir) {
    if (!g_durable) return;
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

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
    for (int n = 2; fs::exists(aside, ec) || fs::exists(withSuffix(aside, "-wal"), ec); ++n) {
        if (n > 1000) {
            error = "no free name beside it";
            return {};
        }
        aside = withSuffix(file, stamp + "-" + std::to_string(n));
    }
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
    syncFolder(file.parent_path());
    return aside;
}

}  // namespace

void SqliteSettingsBackend::setDurable(bool durable) { g_durable = durable; }

SqliteSettingsBackend::SqliteSettingsBackend(fs::path path) : path_(std::move(path)) {}

SqliteSettingsBackend::~SqliteSettingsBackend() {
    for (sqlite3_stmt* s : {begin_, commit_, rollback_, upsert_, remove_, removeAll_, selectAll_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

std::string SqliteSettingsBackend::lastError() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

std::string SqliteSettingsBackend::prepareAll() {
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&begin_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&rollback_, "ROLLBACK"},
        {&upsert_,
         "INSERT INTO settings (key, type, value) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value"},
        {&remove_, "DELETE FROM settings WHERE key = ?1"},
        {&removeAll_, "DELETE FROM settings"},
        {&selectAll_, kSelectAll},
    };
    for (const auto& [slot, sql] : statements) {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK) {
            return lastError();
        }
    }
    return {};
}

SqliteSettingsBackend::OpenResult SqliteSettingsBackend::open(const fs::path& path) {
    OpenResult result;
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    std::unique_ptr<SqliteSettingsBackend> b(new SqliteSettingsBackend(path));

    // `rc` is SQLite's extended result code of the failure; it decides
    // whether the file is damaged or only cannot be used now.
    auto fail = [&](int rc, std::string why) {
        // Closing must not checkpoint the -wal file into a file found
        // unusable (it is moved aside as it was) or one that cannot be
        // written now (it stays as it was).
        if (b->db_ != nullptr) sqlite3_db_config(b->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        Fault fault = classify(rc);
        // A file whose header forbids writing (a write version SQLite does
        // not know) is refused as read-only too, though file and folder may
        // be written: that one is damaged, not protected.
        if (rc == SQLITE_READONLY && ::access(path.c_str(), W_OK) == 0 &&
            ::access(path.parent_path().empty() ? "." : path.parent_path().c_str(), W_OK) == 0) {
            fault = Fault::Damaged;
            why = "its header does not let SQLite write it (" + why + ")";
        }
        switch (fault) {
            case Fault::Busy: result.status = OpenStatus::InUse; break;
            case Fault::Damaged: result.status = OpenStatus::Unusable; break;
            case Fault::Environment:
                result.status = OpenStatus::Unavailable;
                why = environmentCause(b->db_, rc, path);
                break;
        }
        result.error = std::move(why);
        return std::move(result);
    };
    auto code = [&] { return b->db_ != nullptr ? sqlite3_extended_errcode(b->db_) : SQLITE_NOMEM; };

    int rc = sqlite3_open_v2(path.c_str(), &b->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (b->db_ != nullptr) sqlite3_extended_result_codes(b->db_, 1);
    if (rc != SQLITE_OK) return fail(code(), b->lastError());
    sqlite3_busy_timeout(b->db_, 2000);
    // SQLite opens a file it may not write read-only.
    if (sqlite3_db_readonly(b->db_, "main") == 1) {
        OpenResult r = fail(SQLITE_READONLY, {});
        r.error = "the file is read-only";
        return r;
    }

    // The checks only read, so a file found unusable is moved aside exactly
    // as it was. The first read of the header fails for a file that is not a
    // database.
    {
        OneShot check(b->db_, "PRAGMA integrity_check(1)");
        if (!check.prepared() || check.step() != SQLITE_ROW) return fail(code(), b->lastError());
        if (std::string verdict = check.text(0); verdict != "ok") {
            std::replace(verdict.begin(), verdict.end(), '\n', ' ');
            return fail(SQLITE_CORRUPT, "integrity check failed: " + verdict);
        }
    }
    bool missingTable = false;
    {
        // Columns must be exactly (key primary key, type, value).
        OneShot info(b->db_, "PRAGMA table_info(settings)");
        if (!info.prepared()) return fail(code(), b->lastError());
        std::vector<std::pair<std::string, int>> columns;
        while (info.step() == SQLITE_ROW) columns.emplace_back(info.text(1), info.integer(5));
        if (info.rc() != SQLITE_DONE) return fail(code(), b->lastError());
        if (!columns.empty() &&
            columns != std::vector<std::pair<std::string, int>>{{"key", 1}, {"type", 0}, {"value", 0}}) {
            return fail(SQLITE_CORRUPT, "the settings table has the wrong columns");
        }
        missingTable = columns.empty();
    }
    {
        OneShot wal(b->db_, "PRAGMA journal_mode = WAL");
        if (!wal.prepared() || wal.step() != SQLITE_ROW) return fail(code(), b->lastError());
    }
    if (sqlite3_exec(b->db_, g_durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        return fail(code(), b->lastError());
    }
    if (missingTable && sqlite3_exec(b->db_, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(code(), b->lastError());
    }
    // A schema that does not take the client's statements (a trigger on a
    // table that is not there, say) is a file of another shape.
    if (std::string why = b->prepareAll(); !why.empty()) return fail(code(), why);
    if (std::string why; !b->readAll(b->loaded_, why)) return fail(code(), why);
    if (!existed) syncFolder(path.parent_path());

    sqlite3_commit_hook(
        b->db_,
        [](void* self) {
            ++static_cast<SqliteSettingsBackend*>(self)->transactions_;
            return 0;
        },
        b.get());
    result.backend = std::move(b);
    result.status = OpenStatus::Ok;
    return result;
}

bool SqliteSettingsBackend::readAll(std::vector<engine::SettingEntry>& out, std::string& error) {
    if (readEntries(selectAll_, out) != SQLITE_DONE) {
        error = "cannot read the entries: " + lastError();
        return false;
    }
    return true;
}

std::vector<engine::SettingEntry> SqliteSettingsBackend::loadAll() {
    if (!loadedTaken_) {
        loadedTaken_ = true;
        return std::exchange(loaded_, {});
    }
    std::vector<engine::SettingEntry> entries;
    if (std::string error; !readAll(entries, error)) engine::logError("settings: " + location() + ": " + error);
    return entries;
}

bool SqliteSettingsBackend::commit(const std::vector<engine::SettingChange>& changes, std::string& error) {
    auto abandon = [&](const std::string& what) {
        error = what + ": " + lastError();
        // A failed statement or COMMIT can leave the transaction open; a
        // failed COMMIT may also have rolled it back already.
        if (sqlite3_get_autocommit(db_) == 0) runToEnd(rollback_);
        return false;
    };
    if (runToEnd(begin_) != SQLITE_DONE) return abandon("cannot begin a transaction");
    for (const engine::SettingChange& c : changes) {
        int rc;
        if (c.deleteAll) {
            rc = runToEnd(removeAll_);
        } else if (!c.value) {
            bindText(remove_, 1, c.key);
            rc = runToEnd(remove_);
        } else {
            bindText(upsert_, 1, c.key);
            if (const auto* i = std::get_if<std::int32_t>(&*c.value)) {
                sqlite3_bind_text(upsert_, 2, "int", -1, SQLITE_STATIC);
                sqlite3_bind_int(upsert_, 3, *i);
            } else if (const auto* f = std::get_if<float>(&*c.value)) {
                sqlite3_bind_text(upsert_, 2, "float", -1, SQLITE_STATIC);
                sqlite3_bind_double(upsert_, 3, static_cast<double>(*f));
            } else {
                sqlite3_bind_text(upsert_, 2, "text", -1, SQLITE_STATIC);
                bindText(upsert_, 3, std::get<std::string>(*c.value));
            }
            rc = runToEnd(upsert_);
        }
        if (rc != SQLITE_DONE)
            return abandon(c.deleteAll ? "cannot remove every entry" : "cannot write \"" + c.key + "\"");
    }
    if (runToEnd(commit_) != SQLITE_DONE) return abandon("cannot commit");
    return true;
}

namespace {

// A path as a file: URI, each part between slashes percent-encoded, for
// opening with URI parameters.
std::string fileUri(const fs::path& path) {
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
    if (readWith(path.string(), SQLITE_OPEN_READONLY, out, error) == SQLITE_DONE) return true;
    // immutable=1: no locks, no -shm and no -wal, so nothing is created.
    std::string second;
    if (readWith(fileUri(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, out, second) == SQLITE_DONE) {
        return true;
    }
    out.clear();
    return false;
}

std::unique_ptr<engine::Settings> openSettingsStore(const fs::path& file) {
    constexpr const char* kMemoryOnly = "; settings are kept in memory only for this run";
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
    if (const fs::path dir = file.parent_path(); !dir.empty()) {
        fs::create_directories(dir, ec);
        if (ec)
            return memoryStore("settings: cannot create the folder " + dir.string() + " (" + ec.message() + ")" +
                               kMemoryOnly);
    }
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
        const std::size_t n = entries.size();
        return memoryStore(head + ", read " + std::to_string(n) + (n == 1 ? " entry" : " entries") + kMemoryOnly,
                           std::move(entries));
    }

    std::string moveError;
    const fs::path aside = moveAside(file, moveError);
    if (aside.empty()) {
        return memoryStore("settings: " + file.string() + " is unusable (" + first.error +
                           ") and cannot be moved aside (" + moveError + ")" + kMemoryOnly);
    }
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
