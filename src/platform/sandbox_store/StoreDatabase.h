// The sandbox store's durable state: every purchase it charged, in an SQLite
// file of its own ("store.db" in the store's folder).
//
// One table, `purchases`, one row per purchase the store made; a row is
// owned while its `consumed_time` is NULL, and a unique index allows one
// owned purchase per product. `state` is the purchase's state (purchased,
// pending, cancelled: engine::StorePurchase); a pending row may carry
// `settle_time` (ms since the epoch) and `settle_to` (the state it takes
// then), when the store settles it by itself. A cancelled row is no longer
// owned: its `consumed_time` is the time of the cancellation. Files of
// before the pending state get its three columns on open (all rows
// purchased). The file is a DurableDatabase (WAL, synchronous=FULL) and
// every change is one transaction, so a purchase or a consume is on disk
// when the call returns, and after a crash or a failed write the row is
// there whole or not at all, as it was before or after. Every value is bound
// to a prepared statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Store.h"
#include "platform/sqlite/DurableDatabase.h"

namespace platform::sandbox_store {

class StoreDatabase {
public:
    // Opens "store.db" in `dir`, creating the folder and the file when
    // missing. A file that is not a store database, or cannot be written
    // now, is left as it is: nothing, with the reason in `error`.
    static std::unique_ptr<StoreDatabase> open(const std::filesystem::path& dir, std::string& error);
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    enum class Insert { Ok, AlreadyOwned, Failed };
    // Records a purchase as owned, in its state (`p.purchaseState`); a
    // pending one settles by itself at `settleTime` (ms; 0: only when told)
    // into `settleTo`.
    Insert insert(const engine::StorePurchase& p, std::string& error, std::int64_t settleTime = 0,
                  int settleTo = engine::StorePurchase::kPurchased);
    // Marks the owned, purchased purchase of `productId` consumed and
    // returns it in `consumed`. False when none is owned or it is pending
    // (error empty) or on a failure (the reason in `error`).
    bool consume(const std::string& productId, engine::StorePurchase& consumed, std::string& error);

    // A pending purchase the store settles by itself.
    struct Due {
        engine::StorePurchase purchase;
        int settleTo = engine::StorePurchase::kPurchased;
    };
    // The pending purchases whose settle time is at or before `nowMs`,
    // oldest first.
    bool due(std::int64_t nowMs, std::vector<Due>& out, std::string& error) const;
    // Settles the pending purchase `token` into `state` (purchased or
    // cancelled) with its newly signed purchase data, in one transaction;
    // a cancelled one is no longer owned from `nowMs` on. False when it is
    // not pending (error empty) or on a failure (the reason in `error`).
    bool settle(const std::string& token, int state, const std::string& purchaseData, const std::string& signature,
                std::int64_t nowMs, std::string& error);
    // The owned purchases, oldest first: all of them, or those of the given
    // products.
    bool owned(std::vector<engine::StorePurchase>& out, std::string& error) const;
    bool owned(const std::vector<std::string>& productIds, std::vector<engine::StorePurchase>& out,
               std::string& error) const;

    std::filesystem::path file() const { return file_; }
    // Transactions committed since the file was opened.
    std::uint64_t commits() const;

private:
    explicit StoreDatabase(std::filesystem::path file) : file_(std::move(file)) {}

    std::filesystem::path file_;
    std::unique_ptr<sqlite::DurableDatabase> db_;
    sqlite3_stmt* insert_ = nullptr;  // statements owned by db_
    sqlite3_stmt* consume_ = nullptr;
    sqlite3_stmt* owned_ = nullptr;
    sqlite3_stmt* ownedOne_ = nullptr;
    sqlite3_stmt* due_ = nullptr;
    sqlite3_stmt* settle_ = nullptr;
};

}  // namespace platform::sandbox_store
