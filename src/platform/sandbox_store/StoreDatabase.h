// The sandbox store's durable state: every purchase it charged, in an SQLite
// file of its own ("store.db" in the store's folder).
//
// One table, `purchases`, one row per charged purchase; a row is owned while
// its `consumed_time` is NULL, and a unique index allows one owned purchase
// per product. The file is a DurableDatabase (WAL, synchronous=FULL) and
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
    // Records a charged purchase as owned.
    Insert insert(const engine::StorePurchase& p, std::string& error);
    // Marks the owned purchase of `productId` consumed and returns it in
    // `consumed`. False when none is owned (error empty) or on a failure
    // (the reason in `error`).
    bool consume(const std::string& productId, engine::StorePurchase& consumed, std::string& error);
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
};

}  // namespace platform::sandbox_store
