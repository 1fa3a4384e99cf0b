/*
 * Keeps players, sessions, shop payloads and the credit ledger in one SQLite database over a
 * single connection. The public calls that other code makes take the mutex, which also keeps each
 * insert and the sqlite3_last_insert_rowid() after it together. findWhere(), findById() and save()
 * take no lock themselves; their callers here already hold it. Changes that span several
 * statements run between BEGIN IMMEDIATE and COMMIT and are rolled back on any exception. A
 * payload goes from issuePayload() to credit(), which spends it, raises the balance and writes the
 * ledger row as one unit.
 */
#include "UserStore.h"

#include "Sql.h"
#include "Token.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

namespace sandbox {

namespace {

// readUser() reads these by position, 0 to 12, so a column added or moved here must be changed
// there too.
constexpr const char* kUserColumns =
    "id, webv_uid, name, job, level, gold, service_p, life, maxlife, mana, maxmana, reqexp, nextex";

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

User readUser(const Statement& s) {
    User u;
    u.id = s.integer(0);
    u.webv_uid = s.text(1);
    u.name = s.text(2);
    u.job = s.text(3);
    u.level = static_cast<int>(s.integer(4));
    u.gold = s.integer(5);
    u.service_p = s.integer(6);
    u.life = static_cast<int>(s.integer(7));
    u.maxlife = static_cast<int>(s.integer(8));
    u.mana = static_cast<int>(s.integer(9));
    u.maxmana = static_cast<int>(s.integer(10));
    u.reqexp = static_cast<int>(s.integer(11));
    u.nextex = static_cast<int>(s.integer(12));
    return u;
}

}  // namespace

UserStore::UserStore(const std::filesystem::path& file) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // SQLite can hand back a handle even when opening fails, and it still has to be closed.
        // The message is copied first because it belongs to the handle.
        sqlite3_close(db_);
        throw std::runtime_error("cannot open users database " + file.string() + ": " + message);
    }
    // Waits up to five seconds for a lock held by another connection before reporting the database
    // as busy.
    sqlite3_busy_timeout(db_, 5000);
    try {
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode, FULL syncs the log at each commit, so a credit already answered survives a
        // power cut.
        exec("PRAGMA synchronous=FULL");
        // SQLite leaves foreign keys unenforced unless each connection asks; without this the
        // REFERENCES and CASCADE clauses below would do nothing.
        exec("PRAGMA foreign_keys=ON");
        exec(
            "CREATE TABLE IF NOT EXISTS users ("
            " id INTEGER PRIMARY KEY,"
            " webv_uid TEXT NOT NULL UNIQUE,"
            " name TEXT NOT NULL, job TEXT NOT NULL,"
            " level INTEGER NOT NULL, gold INTEGER NOT NULL, service_p INTEGER NOT NULL,"
            " life INTEGER NOT NULL, maxlife INTEGER NOT NULL,"
            " mana INTEGER NOT NULL, maxmana INTEGER NOT NULL,"
            " reqexp INTEGER NOT NULL, nextex INTEGER NOT NULL,"
            " created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))");
        exec(
            "CREATE TABLE IF NOT EXISTS sessions ("
            " session_key TEXT PRIMARY KEY,"
            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " seq INTEGER NOT NULL)");
        exec("CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, seq)");
        // used_at_ms stays NULL until a purchase spends the payload; credit() reads that NULL as
        // "unspent".
        exec(
            "CREATE TABLE IF NOT EXISTS shop_payloads ("
            " receipt_id INTEGER PRIMARY KEY,"
            " payload TEXT NOT NULL UNIQUE,"
            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " product_id TEXT NOT NULL,"
            " issued_at_ms INTEGER NOT NULL, expires_at_ms INTEGER NOT NULL,"
            " used_at_ms INTEGER)");
        // Unlike sessions and payloads, credits do not cascade: a player who has ledger rows
        // cannot be deleted.
        exec(
            "CREATE TABLE IF NOT EXISTS shop_credits ("
            " entry INTEGER PRIMARY KEY,"
            " purchase_token TEXT NOT NULL,"
            " user_id INTEGER NOT NULL REFERENCES users(id),"
            " product_id TEXT NOT NULL, order_id TEXT NOT NULL, payload TEXT NOT NULL,"
            " points INTEGER NOT NULL, balance_after INTEGER NOT NULL, credited_at_ms INTEGER NOT NULL)");
        // Backs up the token lookup in credit(): a second row for the same purchase token fails in
        // the database itself.
        exec("CREATE UNIQUE INDEX IF NOT EXISTS shop_credits_by_token ON shop_credits(purchase_token)");
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        sqlite3_close(db_);
        throw;
    }
}

UserStore::~UserStore() { sqlite3_close(db_); }

void UserStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("users database: " + message);
    }
}

User UserStore::createUser(const User& character) {
    std::lock_guard lock(mutex_);
    // The caller's id and webv_uid are ignored: the web view id is drawn at random and the row id
    // is filled in after the insert.
    User user = character;
    user.webv_uid = randomHex(kIdBytes);
    Statement s(db_,
                "INSERT INTO users (webv_uid, name, job, level, gold, service_p, life, maxlife, mana, maxmana,"
                " reqexp, nextex) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    s.bind(1, user.webv_uid).bind(2, user.name).bind(3, user.job).bind(4, std::int64_t{user.level});
    s.bind(5, user.gold).bind(6, user.service_p).bind(7, std::int64_t{user.life}).bind(8, std::int64_t{user.maxlife});
    s.bind(9, std::int64_t{user.mana}).bind(10, std::int64_t{user.maxmana});
    s.bind(11, std::int64_t{user.reqexp}).bind(12, std::int64_t{user.nextex});
    s.step();
    user.id = sqlite3_last_insert_rowid(db_);
    return user;
}

std::optional<User> UserStore::findWhere(const char* sql, std::string_view key) {
    Statement s(db_, sql);
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

std::optional<User> UserStore::findById(std::int64_t id) {
    Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?1").c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

std::optional<User> UserStore::findByWebviewId(std::string_view webv_uid) {
    std::lock_guard lock(mutex_);
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // throughout the call.
    return findWhere((std::string("SELECT ") + kUserColumns + " FROM users WHERE webv_uid = ?1").c_str(), webv_uid);
}

std::optional<User> UserStore::findBySession(std::string_view session_key) {
    std::lock_guard lock(mutex_);
    // The unqualified column names work because sessions has no column named like one of them;
    // adding such a column there would make this query ambiguous.
    return findWhere((std::string("SELECT ") + kUserColumns +
                      " FROM users JOIN sessions ON sessions.user_id = users.id WHERE sessions.session_key = ?1")
                         .c_str(),
                     session_key);
}

// IMMEDIATE takes the write lock at the start, so no other connection can change what `fn` read
// before it writes. Returning a value commits, even when that value is a refusal; only an
// exception rolls back.
template <typename Fn>
auto UserStore::inTransaction(Fn fn) {
    exec("BEGIN IMMEDIATE");
    try {
        auto result = fn();
        exec("COMMIT");
        return result;
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

// Inserts the new key, then drops the player's oldest ones past kSessionsKept. An unknown user id
// breaks the foreign key, so the insert throws and nothing is kept.
std::string UserStore::openSession(std::int64_t user_id) {
    std::lock_guard lock(mutex_);
    std::string key = randomHex(kIdBytes);
    exec("BEGIN IMMEDIATE");
    try {
        // seq counts up over all players, starting from 1 in an empty table, so a new session has
        // the highest number and is the last to be pruned. If a player held 4, 7 and 9 and the
        // limit were 2, 4 would go.
        Statement insert(db_,
                         "INSERT INTO sessions (session_key, user_id, seq)"
                         " VALUES (?1, ?2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM sessions))");
        insert.bind(1, key).bind(2, user_id);
        insert.step();
        Statement prune(db_,
                        "DELETE FROM sessions WHERE user_id = ?1 AND seq NOT IN"
                        " (SELECT seq FROM sessions WHERE user_id = ?1 ORDER BY seq DESC LIMIT ?2)");
        prune.bind(1, user_id).bind(2, std::int64_t{kSessionsKept});
        prune.step();
        exec("COMMIT");
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
    return key;
}

// Writes back all of the player's fields but webv_uid, which stays as created. An id without a row
// updates nothing and raises no error.
void UserStore::save(const User& u) {
    Statement s(db_,
                "UPDATE users SET name = ?2, job = ?3, level = ?4, gold = ?5, service_p = ?6, life = ?7,"
                " maxlife = ?8, mana = ?9, maxmana = ?10, reqexp = ?11, nextex = ?12 WHERE id = ?1");
    s.bind(1, u.id).bind(2, u.name).bind(3, u.job).bind(4, std::int64_t{u.level}).bind(5, u.gold);
    s.bind(6, u.service_p).bind(7, std::int64_t{u.life}).bind(8, std::int64_t{u.maxlife});
    s.bind(9, std::int64_t{u.mana}).bind(10, std::int64_t{u.maxmana});
    s.bind(11, std::int64_t{u.reqexp}).bind(12, std::int64_t{u.nextex});
    s.step();
}

// Reads, changes and writes one player under one lock and transaction, so no update is lost in
// between. For an unknown id `change` is not called and the result is empty. `change` must not
// call back into the store: the mutex is held and SQLite does not nest BEGIN.
std::optional<User> UserStore::modify(std::int64_t user_id, const std::function<void(User&)>& change) {
    std::lock_guard lock(mutex_);
    exec("BEGIN IMMEDIATE");
    try {
        auto user = findById(user_id);
        if (user) {
            change(*user);
            // Restores the id in case `change` altered it, so that save() cannot write over
            // another player.
            user->id = user_id;
            save(*user);
        }
        exec("COMMIT");
        return user;
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

}  // namespace sandbox

namespace sandbox {

UserStore::IssuedPayload UserStore::issuePayload(std::int64_t user_id, std::string_view product_id,
                                                 std::int64_t expires_at_ms) {
    std::lock_guard lock(mutex_);
    IssuedPayload issued;
    issued.payload = randomHex(kIdBytes);
    Statement s(db_,
                "INSERT INTO shop_payloads (payload, user_id, product_id, issued_at_ms, expires_at_ms)"
                " VALUES (?1, ?2, ?3, ?4, ?5)");
    s.bind(1, issued.payload).bind(2, user_id).bind(3, product_id).bind(4, nowMs()).bind(5, expires_at_ms);
    s.step();
    // receipt_id is the table's INTEGER PRIMARY KEY, which SQLite makes the same as the rowid.
    issued.receipt_id = sqlite3_last_insert_rowid(db_);
    return issued;
}

std::optional<std::int64_t> UserStore::payloadExpiry(std::string_view payload) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT expires_at_ms FROM shop_payloads WHERE payload = ?1");
    s.bind(1, payload);
    if (!s.step()) return std::nullopt;
    return s.integer(0);
}

// Registers a purchase at most once per token. With a balance of 100, a purchase of 50 points
// gives Credited and 150; sending it again gives Repeated with the same entry and adds nothing.
// Refusals return before the first write, so they leave the database as it was.
UserStore::CreditResult UserStore::credit(const Purchase& p) {
    std::lock_guard lock(mutex_);
    return inTransaction([&] {
        CreditResult result;
        {
            // The token is looked up before the payload because a repeated purchase has already
            // spent its payload, and would otherwise be refused as UsedPayload.
            Statement known(db_, "SELECT entry, user_id FROM shop_credits WHERE purchase_token = ?1");
            known.bind(1, p.purchase_token);
            if (known.step()) {
                result.entry = known.integer(0);
                if (known.integer(1) != p.user_id) {
                    result.outcome = CreditOutcome::TokenOfAnotherUser;
                    return result;
                }
                result.outcome = CreditOutcome::Repeated;
                // This is the balance now, not the balance_after of the ledger row, so later
                // changes show in it.
                if (auto user = findById(p.user_id)) result.balance = user->service_p;
                return result;
            }
        }
        Statement issued(db_,
                         "SELECT receipt_id, user_id, product_id, expires_at_ms, used_at_ms FROM shop_payloads"
                         " WHERE payload = ?1");
        issued.bind(1, p.payload);
        if (!issued.step()) {
            result.outcome = CreditOutcome::UnknownPayload;
            return result;
        }
        const std::int64_t receipt_id = issued.integer(0);
        if (issued.integer(1) != p.user_id || issued.text(2) != p.product_id) {
            result.outcome = CreditOutcome::ForeignPayload;
            return result;
        }
        // The same token has already returned above, so a spent payload here belongs to a
        // different purchase.
        if (!issued.isNull(4)) {
            result.outcome = CreditOutcome::UsedPayload;
            return result;
        }
        // The payload's expiry is not checked here: the store has charged this
        // purchase, signed and of a payload issued to this player for this
        // product and never spent, so it is credited whenever it is registered.
        const std::int64_t now = nowMs();
        Statement spend(db_, "UPDATE shop_payloads SET used_at_ms = ?2 WHERE receipt_id = ?1");
        spend.bind(1, receipt_id).bind(2, now);
        spend.step();
        // Adds to the stored value inside SQL, so no balance read earlier can overwrite a newer
        // one.
        Statement raise(db_, "UPDATE users SET service_p = service_p + ?2 WHERE id = ?1");
        raise.bind(1, p.user_id).bind(2, p.points);
        raise.step();
        // Read again after the raise to get the new balance for the ledger. The UPDATE reports no
        // error when the player has no row, so this is where it is noticed; the throw also undoes
        // the spent payload.
        auto user = findById(p.user_id);
        if (!user) throw std::runtime_error("users database: player " + std::to_string(p.user_id) + " is gone");
        Statement record(db_,
                         "INSERT INTO shop_credits (purchase_token, user_id, product_id, order_id, payload, points,"
                         " balance_after, credited_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        record.bind(1, p.purchase_token).bind(2, p.user_id).bind(3, p.product_id).bind(4, p.order_id);
        record.bind(5, p.payload).bind(6, p.points).bind(7, user->service_p).bind(8, now);
        record.step();
        result.outcome = CreditOutcome::Credited;
        // Must directly follow the ledger insert: the function reports the connection's latest
        // insert, whatever its table.
        result.entry = sqlite3_last_insert_rowid(db_);
        result.balance = user->service_p;
        return result;
    });
}

std::vector<UserStore::LedgerEntry> UserStore::ledger() {
    std::lock_guard lock(mutex_);
    std::vector<LedgerEntry> out;
    Statement s(db_,
                "SELECT entry, user_id, product_id, purchase_token, order_id, points, balance_after, credited_at_ms"
                " FROM shop_credits ORDER BY entry");
    while (s.step()) {
        // The values fill LedgerEntry by position, so the SELECT list and the struct's fields must
        // keep the same order.
        out.push_back(
            {s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.integer(5), s.integer(6), s.integer(7)});
    }
    return out;
}

// Takes the lock on its own, so a credit may land between a call to ledger() and one to this.
// Players who never bought anything are listed too.
std::vector<UserStore::Balance> UserStore::balances() {
    std::lock_guard lock(mutex_);
    std::vector<Balance> out;
    Statement s(db_, "SELECT id, service_p FROM users ORDER BY id");
    while (s.step()) out.push_back({s.integer(0), s.integer(1)});
    return out;
}

}  // namespace sandbox
