#include "platform/sqlite/DurableDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace platform::sqlite {

namespace {

bool g_durable = true;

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

fs::path folderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

// The reason of an environment failure in words, with the system's own
// reason when SQLite saw one ("disk I/O error (No space left on device)").
std::string environmentCause(sqlite3* db, int rc, const fs::path& file) {
    const fs::path dir = folderOf(file);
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

fs::path withSuffix(const fs::path& p, const char* suffix) {
    fs::path out = p;
    out += suffix;
    return out;
}

// SQLite gives a -wal and a -shm file the mode of their database file, so a
// run that could only read a read-only file left them read-only; once the
// file may be written again, SQLite could still not write through them and
// every commit would fail. Such a side file of ours gets the file's mode
// again. Empty, or the reason when a side file stays unwritable.
std::string repairSideFiles(const fs::path& file) {
    struct stat main {};
    if (::stat(file.c_str(), &main) != 0 || ::access(file.c_str(), W_OK) != 0) return {};
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path side = withSuffix(file, suffix);
        if (::access(side.c_str(), F_OK) != 0 || ::access(side.c_str(), W_OK) == 0) continue;
        if (::chmod(side.c_str(), main.st_mode & 07777) == 0 && ::access(side.c_str(), W_OK) == 0) continue;
        return "its side file " + side.string() + " is not writable (" + std::strerror(errno) + ")";
    }
    return {};
}

}  // namespace

void DurableDatabase::setDurable(bool durable) { g_durable = durable; }
bool DurableDatabase::durable() { return g_durable; }

std::string DurableDatabase::lastError() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

OpenFailure DurableDatabase::failure(std::string why) const {
    return failure(db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM, std::move(why));
}

OpenFailure DurableDatabase::failure(int rc, std::string why) const {
    OpenFailure f{classify(rc), std::move(why)};
    // A file whose header forbids writing (a write version SQLite does not
    // know) is refused as read-only too, though file and folder may be
    // written: that one is damaged, not protected.
    if ((rc & 0xff) == SQLITE_READONLY && ::access(file_.c_str(), W_OK) == 0 &&
        ::access(folderOf(file_).c_str(), W_OK) == 0) {
        f.fault = Fault::Damaged;
        f.reason = "its header does not let SQLite write it (" + f.reason + ")";
    } else if (f.fault == Fault::Environment) {
        f.reason = environmentCause(db_, rc, file_);
    }
    return f;
}

sqlite3_stmt* DurableDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.push_back(stmt);
    return stmt;
}

std::unique_ptr<DurableDatabase> DurableDatabase::open(const fs::path& file, OpenFailure& failure, const Step& inspect,
                                                       const Step& setup) {
    std::error_code ec;
    const bool existed = fs::exists(file, ec);
    std::unique_ptr<DurableDatabase> d(new DurableDatabase(file));
    auto fail = [&](OpenFailure f) {
        // Closing must not checkpoint the -wal file into a file found
        // unusable (it stays as it was) or one that cannot be written now.
        if (d->db_ != nullptr) sqlite3_db_config(d->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        failure = std::move(f);
        return nullptr;
    };

    if (std::string why = repairSideFiles(file); !why.empty()) return fail({Fault::Environment, why});
    const int rc = sqlite3_open_v2(file.c_str(), &d->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (d->db_ != nullptr) sqlite3_extended_result_codes(d->db_, 1);
    if (rc != SQLITE_OK) return fail(d->failure(d->lastError()));
    sqlite3_busy_timeout(d->db_, 2000);
    // SQLite opens a file it may not write read-only; reading it would make
    // the -wal and -shm files, which nothing here could remove again.
    if (sqlite3_db_readonly(d->db_, "main") == 1) {
        OpenFailure f = d->failure(SQLITE_READONLY, "the file is read-only");
        if (f.fault == Fault::Environment) f.reason = "the file is read-only";
        return fail(f);
    }

    // The checks only read, so a file found unusable is left exactly as it
    // was. The first read of the header fails for a file that is not a
    // database.
    {
        OneShot check(d->db_, "PRAGMA integrity_check(1)");
        if (!check.prepared() || check.step() != SQLITE_ROW) return fail(d->failure(d->lastError()));
        if (std::string verdict = columnText(check.statement(), 0); verdict != "ok") {
            std::replace(verdict.begin(), verdict.end(), '\n', ' ');
            return fail(damaged("integrity check failed: " + verdict));
        }
    }
    if (inspect) {
        if (std::optional<OpenFailure> f = inspect(*d)) return fail(std::move(*f));
    }
    {
        OneShot wal(d->db_, "PRAGMA journal_mode = WAL");
        if (!wal.prepared() || wal.step() != SQLITE_ROW) return fail(d->failure(d->lastError()));
    }
    if (sqlite3_exec(d->db_, g_durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        return fail(d->failure(d->lastError()));
    }
    d->begin_ = d->prepare("BEGIN IMMEDIATE");
    d->commit_ = d->prepare("COMMIT");
    d->rollback_ = d->prepare("ROLLBACK");
    if (d->begin_ == nullptr || d->commit_ == nullptr || d->rollback_ == nullptr) {
        return fail(d->failure(d->lastError()));
    }
    if (setup) {
        if (std::optional<OpenFailure> f = setup(*d)) return fail(std::move(*f));
    }
    if (!existed) syncFolder(folderOf(file));

    sqlite3_commit_hook(
        d->db_,
        [](void* self) {
            ++static_cast<DurableDatabase*>(self)->commits_;
            return 0;
        },
        d.get());
    return d;
}

DurableDatabase::~DurableDatabase() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

bool DurableDatabase::transaction(const std::function<bool(std::string& what)>& body, std::string& error) {
    auto abandon = [&](const std::string& what) {
        const std::string why = lastError();
        error = what.empty() ? why : what + ": " + why;
        // A failed statement or COMMIT can leave the transaction open; a
        // failed COMMIT may also have rolled it back already.
        if (sqlite3_get_autocommit(db_) == 0) runToEnd(rollback_);
        return false;
    };
    if (runToEnd(begin_) != SQLITE_DONE) return abandon("cannot begin a transaction");
    std::string what;
    if (!body(what)) return abandon(what);
    if (runToEnd(commit_) != SQLITE_DONE) return abandon("cannot commit");
    return true;
}

OneShot::OneShot(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
OneShot::~OneShot() { sqlite3_finalize(stmt_); }
bool OneShot::prepared() const { return stmt_ != nullptr; }
int OneShot::step() { return rc_ = sqlite3_step(stmt_); }

int runToEnd(sqlite3_stmt* stmt) {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    finish(stmt);
    return rc;
}

void finish(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

int bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::string columnText(sqlite3_stmt* stmt, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

void syncFolder(const fs::path& dir) {
    if (!g_durable) return;
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace platform::sqlite
