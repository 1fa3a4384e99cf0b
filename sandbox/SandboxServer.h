// The sandbox game server: the main web host and the game host (plain HTTP)
// and the shop API host (HTTPS with the server's own certificate authority),
// each on its own loopback port, over one users database.
#pragma once

#include "Catalogue.h"
#include "Faults.h"
#include "Pages.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sandbox {

struct ServerOptions {
    int main_port = 8180;  // 0 picks a free port
    int game_port = 8181;  // 0 picks a free port
    int shop_port = 8443;  // 0 picks a free port
    // Folder of the database file "sandbox.db" and of the shop host's
    // certificates ("shop-tls/"); created when missing. Empty keeps the users
    // in memory (gone when the server stops) and the certificates in a
    // temporary folder removed when the server is destroyed.
    std::filesystem::path data_dir;
    // Folder of products.json and store/store-public-key.txt.
    std::filesystem::path material_dir = defaultMaterialDir();
    // How long a payload that check_buy issued may be used for a purchase.
    std::chrono::seconds payload_ttl{3600};
    bool log_requests = true;  // one line per request on stderr
    // Where log lines go instead of stderr (tests).
    std::function<void(const std::string&)> log_sink;
    // A request must arrive whole (header and body) within this time, else it
    // is answered 408 and its connection closed.
    std::chrono::milliseconds request_deadline{10000};
    // Open connections of one client address per host; past it a new one
    // is reset as soon as it is accepted.
    std::size_t max_connections_per_address = 512;
    // The secret of the control endpoints (header X-Sandbox-Control); empty
    // makes a random one. It is written to <data_dir>/control-token (mode
    // 0600) when there is a data folder.
    std::string control_token;
    // Fault switches set from the start.
    std::vector<FaultSpec> faults;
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
    int shopPort() const;
    // "https://127.0.0.1:PORT"
    std::string shopAddress() const;
    // The CA certificate (PEM) a client trusts to reach the shop host.
    std::filesystem::path caFile() const;
    // The machine-readable line printed first on stdout: "sandbox:
    // main=http://127.0.0.1:PORT game=http://127.0.0.1:PORT
    // shop=https://127.0.0.1:PORT ca=PATH".
    std::string readyLine() const;
    // The shop's ledger of credits and every player's balance, as JSON:
    // {"credits":[{entry, user_id, product_id, purchase_token, order_id,
    // points, balance_after, credited_at_ms}...], "balances":[{user_id,
    // service_p}...]}.
    std::string ledgerJson() const;
    const std::string& controlToken() const;
    // Sets one fault switch, as the control endpoint does.
    void setFault(const FaultSpec& wanted);
    std::string faultsJson() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox
