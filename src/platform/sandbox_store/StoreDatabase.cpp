#include "platform/sandbox_store/StoreDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace platform::sandbox_store {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS purchases ("
    " purchase_token TEXT PRIMARY KEY NOT NULL,"
    " order_id TEXT NOT NULL UNIQUE,"
    " package_name TEXT NOT NULL,"
    " product_id TEXT NOT NULL,"
    " purchase_time INTEGER NOT NULL,"
    " developer_payload TEXT NOT NULL,"
    " purchase_data TEXT NOT NULL,"
    " signature TEXT NOT NULL,"
    " consumed_time INTEGER);"
    "CREATE UNIQUE INDEX IF NOT EXISTS owned_product ON purchases (product_id) WHERE consumed_time IS NULL;";

constexpr const char* kColumns =
    "purchase_token, order_id, package_name, product_id, purchase_time, developer_payload, purchase_data, signature";

std::string columnText(sqlite3_stmt* s, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

engine::StorePurchase readRow(sqlite3_stmt* s) {
    engine::StorePurchase p;
    p.purchaseToken = columnText(s, 0);
    p.orderId = columnText(s, 1);
    p.packageName = columnText(s, 2);
    p.productId = columnText(s, 3);
    p.purchaseTime = sqlite3_column_int64(s, 4);
    p.purchaseState = 0;
    p.developerPayload = columnText(s, 5);
    p.originalJson = columnText(s, 6);
    p.signature = columnText(s, 7);
    return p;
}

void bindText(sqlite3_stmt* s, int index, const std::string& v) {
    sqlite3_bind_text64(s, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void finish(sqlite3_stmt* s) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
}

void syncFolder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::unique_ptr<StoreDatabase> StoreDatabase::open(const fs::path& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create the store folder " + dir.string() + " (" + ec.message() + ")";
        return nullptr;
    }
    const fs::path file = dir / "store.db";
    const bool existed = fs::exists(file, ec);
    std::unique_ptr<StoreDatabase> d(new StoreDatabase(file));
    auto fail = [&](const std::string& what) {
        error = file.string() + ": " + what + " (" + d->lastError() + ")";
        // A file found unusable is left exactly as it was.
        if (d->db_ != nullptr) sqlite3_db_config(d->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        return nullptr;
    };
    if (sqlite3_open_v2(file.c_str(), &d->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        return fail("cannot open");
    }
    sqlite3_extended_result_codes(d->db_, 1);
    sqlite3_busy_timeout(d->db_, 2000);
    sqlite3_stmt* check = nullptr;
    const bool healthy = sqlite3_prepare_v2(d->db_, "PRAGMA quick_check(1)", -1, &check, nullptr) == SQLITE_OK &&
                         sqlite3_step(check) == SQLITE_ROW && columnText(check, 0) == "ok";
    sqlite3_finalize(check);
    if (!healthy) return fail("not a healthy SQLite file");
    if (sqlite3_exec(d->db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        return fail("cannot set the journal mode");
    }
    if (sqlite3_exec(d->db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot create the table");
    const std::string cols = kColumns;
    const std::pair<sqlite3_stmt**, std::string> statements[] = {
        {&d->insert_, "INSERT INTO purchases (" + cols + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
        {&d->consume_,
         "UPDATE purchases SET consumed_time = ?2 WHERE product_id = ?1 AND consumed_time IS NULL "
         "RETURNING " +
             cols},
        {&d->owned_, "SELECT " + cols + " FROM purchases WHERE consumed_time IS NULL ORDER BY purchase_time, rowid"},
        {&d->ownedOne_, "SELECT " + cols + " FROM purchases WHERE consumed_time IS NULL AND product_id = ?1"},
    };
    for (const auto& [slot, sql] : statements) {
        if (sqlite3_prepare_v3(d->db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK) {
            return fail("the purchases table has the wrong shape");
        }
    }
    if (!existed) syncFolder(dir);
    sqlite3_commit_hook(
        d->db_,
        [](void* self) {
            ++static_cast<StoreDatabase*>(self)->commits_;
            return 0;
        },
        d.get());
    return d;
}

StoreDatabase::~StoreDatabase() {
    for (sqlite3_stmt* s : {insert_, consume_, owned_, ownedOne_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

std::string StoreDatabase::lastError() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

StoreDatabase::Insert StoreDatabase::insert(const engine::StorePurchase& p, std::string& error) {
    bindText(insert_, 1, p.purchaseToken);
    bindText(insert_, 2, p.orderId);
    bindText(insert_, 3, p.packageName);
    bindText(insert_, 4, p.productId);
    sqlite3_bind_int64(insert_, 5, p.purchaseTime);
    bindText(insert_, 6, p.developerPayload);
    bindText(insert_, 7, p.originalJson);
    bindText(insert_, 8, p.signature);
    const int rc = sqlite3_step(insert_);
    const std::string why = rc == SQLITE_DONE ? std::string() : lastError();
    finish(insert_);
    if (rc == SQLITE_DONE) return Insert::Ok;
    error = why;
    if (rc == SQLITE_CONSTRAINT_UNIQUE && why.find("product_id") != std::string::npos) return Insert::AlreadyOwned;
    return Insert::Failed;
}

bool StoreDatabase::consume(const std::string& productId, engine::StorePurchase& consumed, std::string& error) {
    error.clear();
    bindText(consume_, 1, productId);
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    sqlite3_bind_int64(consume_, 2, now);
    bool found = false;
    int rc;
    while ((rc = sqlite3_step(consume_)) == SQLITE_ROW) {
        consumed = readRow(consume_);
        found = true;
    }
    if (rc != SQLITE_DONE) error = lastError();
    finish(consume_);
    return rc == SQLITE_DONE && found;
}

bool StoreDatabase::owned(std::vector<engine::StorePurchase>& out, std::string& error) const {
    out.clear();
    int rc;
    while ((rc = sqlite3_step(owned_)) == SQLITE_ROW) out.push_back(readRow(owned_));
    if (rc != SQLITE_DONE) error = lastError();
    finish(owned_);
    return rc == SQLITE_DONE;
}

bool StoreDatabase::owned(const std::vector<std::string>& productIds, std::vector<engine::StorePurchase>& out,
                          std::string& error) const {
    out.clear();
    for (std::size_t i = 0; i < productIds.size(); ++i) {
        const std::string& id = productIds[i];
        // An id asked twice is answered once.
        if (std::find(productIds.begin(), productIds.begin() + static_cast<std::ptrdiff_t>(i), id) !=
            productIds.begin() + static_cast<std::ptrdiff_t>(i)) {
            continue;
        }
        bindText(ownedOne_, 1, id);
        int rc;
        while ((rc = sqlite3_step(ownedOne_)) == SQLITE_ROW) out.push_back(readRow(ownedOne_));
        if (rc != SQLITE_DONE) error = lastError();
        finish(ownedOne_);
        if (rc != SQLITE_DONE) return false;
    }
    return true;
}

}  // namespace platform::sandbox_store
