// An HTTP (or HTTPS) server of the sandbox that runs each connection itself,
// so that it can cut connections the library would leave hanging: stop()
// closes every open connection at once, a request must arrive whole within
// a deadline (else 408), its header is capped in size and lines (else 431),
// and a handler can drop the connection of its own request or wait on it
// (the shop's fault switches).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

typedef struct ssl_ctx_st SSL_CTX;

namespace sandbox {

class GuardedServer : public httplib::Server {
public:
    struct Limits {
        // From a request's first byte to the end of its body.
        std::chrono::milliseconds request_deadline{10000};
        // Request line and header fields together.
        std::size_t max_header_bytes = 16 * 1024;
        std::size_t max_header_fields = 100;
    };

    // Plain HTTP.
    GuardedServer();
    // HTTPS with this certificate (PEM, chain allowed) and key; throws
    // std::runtime_error when they cannot be used.
    GuardedServer(const std::filesystem::path& cert, const std::filesystem::path& key);
    ~GuardedServer() override;

    // When set, every new connection is reset as soon as it is accepted.
    void setRefusing(bool refuse) { refusing_ = refuse; }
    // Before the server starts.
    void setLimits(const Limits& limits) { limits_ = limits; }

    // Closes every open connection (their reads and writes end at once), then
    // stops listening and waits for the connections' threads.
    void shutdown();

    // For a handler, on its request's thread. Ends the request's connection
    // without an answer: whatever the handler then answers is discarded.
    static void dropCurrentConnection();
    // Waits until `until`; true when the time ran out, false when the server
    // stopped or the client hung up first.
    static bool waitOnCurrentConnection(std::chrono::steady_clock::time_point until);

    struct Connection;

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(Connection& connection);

    SSL_CTX* ssl_ctx_ = nullptr;
    Limits limits_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refusing_{false};
    std::mutex connections_mutex_;
    std::set<Connection*> connections_;
};

}  // namespace sandbox
