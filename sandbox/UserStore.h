// The sandbox's players and their sessions in one SQLite file.
#pragma once

#include "User.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

  static constexpr std::size_t kIdBytes = 16;  // web view ids and session keys
  static constexpr int kSessionsKept = 8;

 private:
  std::optional<User> findWhere(const char* sql, std::string_view key);
  std::optional<User> findById(std::int64_t id);
  void save(const User& user);
  void exec(const char* sql);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace sandbox
