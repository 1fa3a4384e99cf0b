#include "UserStore.h"

#include "Token.h"

#include <sqlite3.h>

#include <stdexcept>

namespace sandbox {

namespace {

// One prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      fail("bind");
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail("bind");
    return *this;
  }
  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("step");
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("users database: ") + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kUserColumns =
    "id, webv_uid, name, job, level, gold, service_p, life, maxlife, mana, maxmana, reqexp, nextex";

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
    sqlite3_close(db_);
    throw std::runtime_error("cannot open users database " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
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
  } catch (...) {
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
  return findWhere((std::string("SELECT ") + kUserColumns + " FROM users WHERE webv_uid = ?1").c_str(), webv_uid);
}

std::optional<User> UserStore::findBySession(std::string_view session_key) {
  std::lock_guard lock(mutex_);
  return findWhere((std::string("SELECT ") + kUserColumns +
                    " FROM users JOIN sessions ON sessions.user_id = users.id WHERE sessions.session_key = ?1")
                       .c_str(),
                   session_key);
}

std::string UserStore::openSession(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  std::string key = randomHex(kIdBytes);
  exec("BEGIN IMMEDIATE");
  try {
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

std::optional<User> UserStore::modify(std::int64_t user_id, const std::function<void(User&)>& change) {
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    auto user = findById(user_id);
    if (user) {
      change(*user);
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
