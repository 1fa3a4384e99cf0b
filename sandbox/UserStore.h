// The sandbox's players and their sessions in one SQLite file.
#pragma once

#include "User.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace sandbox {

// Thread-safe: the HTTP server calls it from its worker threads, so every
// operation runs under one lock. All SQL goes through prepared statements
// with bound values. Errors throw std::runtime_error with SQLite's message.
class UserStore {
public:
    // Opens (creating when needed) the database file; ":memory:" keeps it in
    // memory.
    explicit UserStore(const std::filesystem::path& file);
    ~UserStore();
    UserStore(const UserStore&) = delete;
    UserStore& operator=(const UserStore&) = delete;

    // Stores `character` as a new player under a fresh random web view id;
    // returns it with its id and web view id filled in.
    User createUser(const User& character);
    std::optional<User> findByWebviewId(std::string_view webv_uid);

    // A new random session key for the user. The newest few keys of a user
    // stay valid (a page still open in another view keeps working); older ones
    // are forgotten.
    std::string openSession(std::int64_t user_id);
    std::optional<User> findBySession(std::string_view session_key);

    // Reads the user, lets `change` edit the copy and writes it back, all in
    // one transaction, so two requests of one player never lose an update.
    // Returns the stored result, or nothing when there is no such user.
    std::optional<User> modify(std::int64_t user_id, const std::function<void(User&)>& change);

    // The shop's records. A payload is issued by check_buy for one user and
    // product; a credit registers one store purchase (by its purchase token,
    // unique) and adds its points to the user's service points, which are the
    // balance the pages show.
    struct IssuedPayload {
        std::int64_t receipt_id = 0;
        std::string payload;  // 32 hex digits
    };
    IssuedPayload issuePayload(std::int64_t user_id, std::string_view product_id, std::int64_t expires_at_ms);
    // When an issued payload stops being good for a purchase (ms since the
    // epoch), or nothing for a payload never issued.
    std::optional<std::int64_t> payloadExpiry(std::string_view payload);

    struct Purchase {
        std::int64_t user_id = 0;
        std::string product_id;  // the catalogue's id
        std::string payload;     // the developer payload the store signed
        std::string purchase_token;
        std::string order_id;
        std::int64_t purchase_time_ms = 0;
        std::int64_t points = 0;
    };
    enum class CreditOutcome {
        Credited,            // new token: credited now
        Repeated,            // token already credited to this user: nothing added
        TokenOfAnotherUser,  // token already credited to someone else
        UnknownPayload,      // never issued
        ForeignPayload,      // issued to another user or for another product
        ExpiredPayload,      // no longer given: a charged purchase is credited whatever its age
        UsedPayload,         // already spent by another purchase token
    };
    struct CreditResult {
        CreditOutcome outcome = CreditOutcome::UnknownPayload;
        std::int64_t entry = 0;    // the ledger entry of the token (credited or repeated)
        std::int64_t balance = 0;  // the user's service points afterwards
    };
    // One transaction: the token is looked up first (so a repeat is answered
    // whatever became of its payload), then the payload is checked and spent,
    // the credit written to the ledger and the balance raised.
    CreditResult credit(const Purchase& purchase);

    struct LedgerEntry {
        std::int64_t entry = 0;
        std::int64_t user_id = 0;
        std::string product_id;
        std::string purchase_token;
        std::string order_id;
        std::int64_t points = 0;
        std::int64_t balance_after = 0;
        std::int64_t credited_at_ms = 0;
    };
    std::vector<LedgerEntry> ledger();
    struct Balance {
        std::int64_t user_id = 0;
        std::int64_t service_p = 0;
    };
    std::vector<Balance> balances();

    static constexpr std::size_t kIdBytes = 16;  // web view ids and session keys
    static constexpr int kSessionsKept = 8;

private:
    std::optional<User> findWhere(const char* sql, std::string_view key);
    std::optional<User> findById(std::int64_t id);
    void save(const User& user);
    void exec(const char* sql);
    template <typename Fn>
    auto inTransaction(Fn fn);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace sandbox
