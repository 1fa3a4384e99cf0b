// An HTTP (or HTTPS) server of the sandbox that runs its connections itself,
// over the HTTP library's routes, requests and answers.
//
// The library's listening thread accepts connections; one event thread per
// server then waits on all of them at once: it does the TLS handshake, reads
// each request into a buffer until it is whole (header and body, by length or by chunks) and only then hands
// it to one of a few workers, which lets the library parse, route and answer
// it. So a slow or idle client costs no worker while it waits. The event
// thread also keeps the guards: a request must arrive whole within a
// deadline (else 408), its header is capped in size and lines (else 431) and
// its body in bytes while it is read (else 413, before the rest is read),
// framing that could be read two ways is refused (400), and a header check
// may refuse a request before its body is read. stop() closes every open
// connection at once; a handler can drop the connection of its own request
// or wait on it (the shop's fault switches). One client address holds at
// most max_connections_per_address connections at a time; when a crowd of
// connections has gone, the memory it took is given back to the system.
#pragma once

#include <httplib.h>

#include "RequestFramer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

typedef struct ssl_ctx_st SSL_CTX;

namespace sandbox {

class GuardedServer : public httplib::Server {
public:
    struct Limits {
        // From a request's first byte to the end of its body.
        std::chrono::milliseconds request_deadline{10000};
        // The request line and header fields, and the body, as the framer
        // counts them (16 KiB and 100 fields, 8 KiB).
        RequestFramer::Limits framing;
        // Threads that run the handlers of whole requests.
        std::size_t workers = 16;
        // Open connections from one client address; past it a new one is
        // reset as soon as it is accepted, so one client cannot hold the
        // server's descriptors or memory.
        std::size_t max_connections_per_address = 512;
    };

    // Sees a request whose header is whole, before its body is read: false
    // refuses it with the answer it wrote into the response, and the
    // connection closes. Runs on the event thread: it must be quick.
    using HeaderCheck = std::function<bool(const httplib::Request&, httplib::Response&)>;
    // Told of every answer the server gives itself (408, 413, 431, refused
    // framing, a header check's refusal); method and path are "-" when the
    // request line never arrived.
    using AnswerLog = std::function<void(const httplib::Request&, const httplib::Response&)>;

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
    void setHeaderCheck(HeaderCheck check) { header_check_ = std::move(check); }
    void setAnswerLog(AnswerLog log) { answer_log_ = std::move(log); }
    // After binding, before listening: lets many connections wait at once
    // to be accepted.
    void widenListenQueue();

    // Closes every open connection (their reads and writes end at once), then
    // stops listening and waits for the event thread and the workers.
    void shutdown();

    // For a handler, on its request's thread. Ends the request's connection
    // without an answer: whatever the handler then answers is discarded.
    static void dropCurrentConnection();
    // Waits until `until`; true when the time ran out, false when the server
    // stopped or the client hung up first.
    static bool waitOnCurrentConnection(std::chrono::steady_clock::time_point until);

    struct Connection;
    class Events;

private:
    bool process_and_close_socket(socket_t sock) override;
    void startEvents();
    // On a worker: the library answers the connection's whole request.
    void serveRequest(Connection& connection);

    SSL_CTX* ssl_ctx_ = nullptr;
    Limits limits_;
    HeaderCheck header_check_;
    AnswerLog answer_log_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refusing_{false};
    std::mutex connections_mutex_;
    std::set<Connection*> connections_;
    std::map<std::string, std::size_t> per_address_;  // open connections by client address
    std::size_t peak_since_trim_ = 0;                 // most open connections since memory was last given back
    std::mutex events_mutex_;
    std::unique_ptr<Events> events_;
};

}  // namespace sandbox
