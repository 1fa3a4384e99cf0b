// The sandbox server's memory while it is sent 300 MiB chunked bodies: one
// to the control endpoint without its token, and four at once to the shop's
// buy over TLS. Each client sends as fast as the server takes the bytes and
// stops once the server answers or closes. Prints the answer, what was sent,
// the server's peak resident memory and what it holds a moment later (each
// case on a fresh server; bench_body_memory --sandbox PATH measures any build
// of the program).
#include "sandbox_process.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBody = 300u << 20;
constexpr std::size_t kChunk = 64u << 10;

// One connection, plain or TLS.
class Link {
public:
    Link(int port, SSL_CTX* tls) : fd_(bench::connectLoopback(port)) {
        if (fd_ < 0 || tls == nullptr) return;
        ssl_ = SSL_new(tls);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Link() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& text) {
        if (ssl_ != nullptr) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The server has answered or closed. Over TLS the socket is readable
    // from the handshake's last messages on, so there only a failed write
    // tells (the server closes after its answer).
    bool answered() const {
        if (ssl_ != nullptr) return false;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // The status line of the answer, or what happened instead.
    std::string status() {
        timeval wait{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[64] = {};
        const int n = ssl_ != nullptr ? SSL_read(ssl_, buf, sizeof buf - 1)
                                      : static_cast<int>(::recv(fd_, buf, sizeof buf - 1, 0));
        if (n <= 0) return "closed, no answer";
        const std::string text(buf, static_cast<std::size_t>(n));
        return text.substr(0, std::min(text.find('\r'), text.size()));
    }

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

struct Sent {
    std::string status;
    std::size_t bytes = 0;
};

Sent sendChunked(int port, SSL_CTX* tls, const std::string& path, const std::string& extra_header) {
    Sent result;
    Link link(port, tls);
    if (!link.ok()) return {"no connection", 0};
    const std::string header = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_header +
                               "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", kChunk);
    const std::string chunk = size_line + std::string(kChunk, 'a') + "\r\n";
    bool open = link.send(header);
    while (open && result.bytes < kBody && !link.answered()) {
        open = link.send(chunk);
        if (open) result.bytes += kChunk;
    }
    if (open && result.bytes >= kBody) link.send("0\r\n\r\n");
    result.status = link.status();
    return result;
}

void report(const char* name, const std::string& sandbox_exe, int clients, bool shop) {
    bench::SandboxProcess sandbox(sandbox_exe);
    SSL_CTX* tls = nullptr;
    if (shop) {
        tls = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(tls, sandbox.ca.c_str(), nullptr);
    }
    const double start = sandbox.memoryMiB("VmRSS");
    std::vector<Sent> sent(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            sent[static_cast<std::size_t>(i)] =
                shop ? sendChunked(sandbox.shop_port, tls, "/app/shop.php?action=buy", "session_id: none\r\n")
                     : sendChunked(sandbox.main_port, nullptr, "/sandbox/control/fault", "");
        });
    for (auto& t : threads) t.join();
    std::this_thread::sleep_for(2s);
    const double peak = sandbox.memoryMiB("VmHWM");
    const double after = sandbox.memoryMiB("VmRSS");
    std::size_t bytes = 0;
    for (const auto& s : sent) bytes += s.bytes;
    std::printf("%-34s %-34s %9.1f %8.1f %13.1f %13.1f\n", name, sent.front().status.c_str(),
                static_cast<double>(bytes) / (1 << 20), start, peak, after);
    std::fflush(stdout);
    if (tls != nullptr) SSL_CTX_free(tls);
}

}  // namespace

int main(int argc, char** argv) {
    std::string sandbox = QUORVEL_SANDBOX_EXE;
    // A server that closes while the body is still sent ends that client only.
    ::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sandbox" && i + 1 < argc) {
            sandbox = argv[++i];
        } else {
            std::printf(
                "usage: bench_body_memory [--sandbox PATH]\n"
                "Resident memory of the sandbox server sent 300 MiB chunked bodies.\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    std::printf("sandbox: %s\n", sandbox.c_str());
    std::printf("%-34s %-34s %9s %8s %13s %13s\n", "case", "answer", "sent_MiB", "rss_MiB", "peak_rss_MiB",
                "rss_after_MiB");
    report("control, no token, 1 body", sandbox, 1, false);
    report("shop buy, 4 bodies at once", sandbox, 4, true);
    return 0;
}
