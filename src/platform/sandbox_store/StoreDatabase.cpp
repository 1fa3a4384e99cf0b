#include "platform/sandbox_store/StoreDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace platform::sandbox_store {

using sqlite::bindText;
using sqlite::columnText;
using sqlite::finish;
using sqlite::runToEnd;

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
    " consumed_time INTEGER,"
    " state INTEGER NOT NULL DEFAULT 0,"
    " settle_time INTEGER,"
    " settle_to INTEGER);"
    "CREATE UNIQUE INDEX IF NOT EXISTS owned_product ON purchases (product_id) WHERE consumed_time IS NULL;";

constexpr const char* kColumns =
    "purchase_token, order_id, package_name, product_id, purchase_time, developer_payload, purchase_data, signature, "
    "state";

// The pending state's columns, added to a file made before it (one
// transaction: all three or none).
constexpr const char* kAddStateColumns =
    "BEGIN IMMEDIATE;"
    "ALTER TABLE purchases ADD COLUMN state INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE purchases ADD COLUMN settle_time INTEGER;"
    "ALTER TABLE purchases ADD COLUMN settle_to INTEGER;"
    "COMMIT;";

bool hasStateColumn(sqlite3* db) {
    sqlite::OneShot q(db, "SELECT 1 FROM pragma_table_info('purchases') WHERE name = 'state'");
    return q.prepared() && q.step() == SQLITE_ROW;
}

engine::StorePurchase readRow(sqlite3_stmt* s) {
    engine::StorePurchase p;
    p.purchaseToken = columnText(s, 0);
    p.orderId = columnText(s, 1);
    p.packageName = columnText(s, 2);
    p.productId = columnText(s, 3);
    p.purchaseTime = sqlite3_column_int64(s, 4);
    p.developerPayload = columnText(s, 5);
    p.originalJson = columnText(s, 6);
    p.signature = columnText(s, 7);
    p.purchaseState = sqlite3_column_int(s, 8);
    return p;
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
    std::unique_ptr<StoreDatabase> d(new StoreDatabase(file));
    auto setup = [&](sqlite::DurableDatabase& db) -> std::optional<sqlite::OpenFailure> {
        if (sqlite3_exec(db.handle(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return db.failure("cannot create the table: " + db.lastError());
        }
        if (!hasStateColumn(db.handle()) &&
            sqlite3_exec(db.handle(), kAddStateColumns, nullptr, nullptr, nullptr) != SQLITE_OK) {
            const sqlite::OpenFailure f = db.failure("cannot add the purchase state: " + db.lastError());
            sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            return f;
        }
        const std::string cols = kColumns;
        d->insert_ = db.prepare("INSERT INTO purchases (" + cols +
                                ", settle_time, settle_to) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        d->consume_ = db.prepare(
            "UPDATE purchases SET consumed_time = ?2 WHERE product_id = ?1 AND consumed_time IS NULL AND state = 0 "
            "RETURNING " +
            cols);
        d->due_ = db.prepare("SELECT " + cols +
                             ", settle_to FROM purchases WHERE consumed_time IS NULL AND state = 2 AND settle_time IS "
                             "NOT NULL AND settle_time <= ?1 ORDER BY settle_time, rowid");
        d->settle_ = db.prepare(
            "UPDATE purchases SET state = ?2, purchase_data = ?3, signature = ?4, settle_time = NULL, settle_to = NULL,"
            " consumed_time = CASE WHEN ?2 = 1 THEN ?5 ELSE NULL END"
            " WHERE purchase_token = ?1 AND state = 2 AND consumed_time IS NULL");
        d->owned_ =
            db.prepare("SELECT " + cols + " FROM purchases WHERE consumed_time IS NULL ORDER BY purchase_time, rowid");
        d->ownedOne_ = db.prepare("SELECT " + cols + " FROM purchases WHERE consumed_time IS NULL AND product_id = ?1");
        if (d->insert_ == nullptr || d->consume_ == nullptr || d->owned_ == nullptr || d->ownedOne_ == nullptr ||
            d->due_ == nullptr || d->settle_ == nullptr) {
            return db.failure("the purchases table has the wrong shape: " + db.lastError());
        }
        return std::nullopt;
    };
    // A purchases table of another shape would take the purchase's charge
    // and then refuse to record it: a column the store does not write that
    // must have a value (NOT NULL without a default) makes the file unusable.
    auto inspect = [](sqlite::DurableDatabase& db) -> std::optional<sqlite::OpenFailure> {
        sqlite::OneShot info(db.handle(), "PRAGMA table_info(purchases)");
        if (!info.prepared()) return db.failure("cannot read the purchases table's shape: " + db.lastError());
        const std::string known = ", " + std::string(kColumns) + ", consumed_time,";
        while (info.step() == SQLITE_ROW) {
            sqlite3_stmt* row = info.statement();
            const std::string name = columnText(row, 1);
            const bool required = sqlite3_column_int(row, 3) != 0 && sqlite3_column_type(row, 4) == SQLITE_NULL;
            if (required && known.find(", " + name + ",") == std::string::npos) {
                return sqlite::DurableDatabase::damaged("the purchases table has the wrong shape: its column \"" +
                                                        name + "\" needs a value the store does not write");
            }
        }
        return std::nullopt;
    };
    sqlite::OpenFailure failure;
    d->db_ = sqlite::DurableDatabase::open(file, failure, inspect, setup);
    if (!d->db_) {
        // Whatever the fault, the file is left exactly as it was.
        switch (failure.fault) {
            case sqlite::Fault::Damaged:
                error = file.string() + " is not a healthy store file (" + failure.reason + ")";
                break;
            case sqlite::Fault::Busy:
                error = file.string() + " is locked by another process (" + failure.reason + ")";
                break;
            case sqlite::Fault::Environment:
                error = file.string() + " cannot be written (" + failure.reason + ")";
                break;
        }
        return nullptr;
    }
    return d;
}

StoreDatabase::~StoreDatabase() = default;

std::uint64_t StoreDatabase::commits() const { return db_->commits(); }

StoreDatabase::Insert StoreDatabase::insert(const engine::StorePurchase& p, std::string& error, std::int64_t settleTime,
                                            int settleTo) {
    int rc = SQLITE_OK;
    const bool ok = db_->transaction(
        [&](std::string&) {
            bindText(insert_, 1, p.purchaseToken);
            bindText(insert_, 2, p.orderId);
            bindText(insert_, 3, p.packageName);
            bindText(insert_, 4, p.productId);
            sqlite3_bind_int64(insert_, 5, p.purchaseTime);
            bindText(insert_, 6, p.developerPayload);
            bindText(insert_, 7, p.originalJson);
            bindText(insert_, 8, p.signature);
            sqlite3_bind_int(insert_, 9, p.purchaseState);
            if (p.pending() && settleTime > 0) {
                sqlite3_bind_int64(insert_, 10, settleTime);
                sqlite3_bind_int(insert_, 11, settleTo);
            } else {
                sqlite3_bind_null(insert_, 10);
                sqlite3_bind_null(insert_, 11);
            }
            rc = runToEnd(insert_);
            return rc == SQLITE_DONE;
        },
        error);
    if (ok) return Insert::Ok;
    if (rc == SQLITE_CONSTRAINT_UNIQUE && error.find("product_id") != std::string::npos) return Insert::AlreadyOwned;
    return Insert::Failed;
}

bool StoreDatabase::consume(const std::string& productId, engine::StorePurchase& consumed, std::string& error) {
    error.clear();
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    bool found = false;
    const bool ok = db_->transaction(
        [&](std::string&) {
            bindText(consume_, 1, productId);
            sqlite3_bind_int64(consume_, 2, now);
            int rc;
            while ((rc = sqlite3_step(consume_)) == SQLITE_ROW) {
                consumed = readRow(consume_);
                found = true;
            }
            finish(consume_);
            return rc == SQLITE_DONE;
        },
        error);
    // found can be true although the commit failed, so consumed may be filled even when this
    // returns false. With nothing owned, the UPDATE changes no row: ok is true and found is false.
    return ok && found;
}

bool StoreDatabase::due(std::int64_t nowMs, std::vector<Due>& out, std::string& error) const {
    out.clear();
    sqlite3_bind_int64(due_, 1, nowMs);
    int rc;
    while ((rc = sqlite3_step(due_)) == SQLITE_ROW) out.push_back({readRow(due_), sqlite3_column_int(due_, 9)});
    if (rc != SQLITE_DONE) error = db_->lastError();
    finish(due_);
    return rc == SQLITE_DONE;
}

bool StoreDatabase::settle(const std::string& token, int state, const std::string& purchaseData,
                           const std::string& signature, std::int64_t nowMs, std::string& error) {
    error.clear();
    bool changed = false;
    const bool ok = db_->transaction(
        [&](std::string&) {
            bindText(settle_, 1, token);
            sqlite3_bind_int(settle_, 2, state);
            bindText(settle_, 3, purchaseData);
            bindText(settle_, 4, signature);
            sqlite3_bind_int64(settle_, 5, nowMs);
            const int rc = runToEnd(settle_);
            changed = sqlite3_changes(db_->handle()) > 0;
            return rc == SQLITE_DONE;
        },
        error);
    return ok && changed;
}

bool StoreDatabase::owned(std::vector<engine::StorePurchase>& out, std::string& error) const {
    out.clear();
    int rc;
    while ((rc = sqlite3_step(owned_)) == SQLITE_ROW) out.push_back(readRow(owned_));
    // The message is copied before finish(), because a later SQLite call on the connection can
    // replace it. On failure, out keeps the rows read so far.
    if (rc != SQLITE_DONE) error = db_->lastError();
    finish(owned_);
    return rc == SQLITE_DONE;
}

bool StoreDatabase::owned(const std::vector<std::string>& productIds, std::vector<engine::StorePurchase>& out,
                          std::string& error) const {
    out.clear();
    // The search covers just the ids before position i: in {a, b, a} the third is found at
    // position 0 and skipped, so rows come back for a, then b. An empty list runs no query and
    // returns true.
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
        if (rc != SQLITE_DONE) error = db_->lastError();
        finish(ownedOne_);
        if (rc != SQLITE_DONE) return false;
    }
    return true;
}

}  // namespace platform::sandbox_store
