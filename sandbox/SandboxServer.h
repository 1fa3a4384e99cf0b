// The sandbox game server: the main web host and the game host, each an
// HTTP server on its own loopback port, over one users database.
#pragma once

#include "Pages.h"

#include <filesystem>
#include <memory>
#include <string>

namespace sandbox {

struct ServerOptions {
  int main_port = 8180;  // 0 picks a free port
  int game_port = 8181;  // 0 picks a free port
  // Folder of the database file "sandbox.db"; created when missing. Empty
  // keeps the users in memory (gone when the server stops).
  std::filesystem::path data_dir;
  bool log_requests = true;  // one line per request on stderr
  // The shop API host (HTTPS, with its own CA) joins these two as a third
  // listener; its port and certificate folder will be options here.
};

// Binds both ports at construction (throws std::runtime_error when a port
// or the database cannot be opened), serves from start() on, and stops on
// stop() or destruction.
class SandboxServer {
 public:
  explicit SandboxServer(ServerOptions options);
  ~SandboxServer();
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  void start();
  void stop();

  const Sites& sites() const;
  int mainPort() const;
  int gamePort() const;
  // The machine-readable line printed first on stdout:
  // "sandbox: main=http://127.0.0.1:PORT game=http://127.0.0.1:PORT".
  std::string readyLine() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox
