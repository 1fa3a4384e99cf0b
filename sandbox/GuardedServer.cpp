#include "GuardedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sandbox {

using Clock = std::chrono::steady_clock;

struct GuardedServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    const std::atomic<bool>* stopping = nullptr;
    std::atomic<bool> dropped{false};

    bool ended() const { return *stopping || dropped; }
};

namespace {

thread_local GuardedServer::Connection* tl_current = nullptr;

constexpr auto kSlice = std::chrono::milliseconds(100);

// Waits for `events` on the connection until `until`, in short slices so
// that a stop or a drop is seen. 1: ready (or the socket has an error the
// next call reports), 0: time ran out, -1: stopped, dropped or failed.
int waitFor(const GuardedServer::Connection& c, short events, Clock::time_point until) {
    for (;;) {
        if (c.ended()) return -1;
        const auto now = Clock::now();
        if (now >= until) return 0;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1);
        pollfd p{c.fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, kSlice).count()));
        if (r > 0) return c.ended() ? -1 : 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

std::chrono::microseconds duration(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) + std::chrono::microseconds(usec);
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0 || addr.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
}

constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kTooSlow = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The library's view of one connection: buffered reads and whole writes
// over the non-blocking socket (through TLS when the connection has it),
// each wait bounded and ended at once by a stop or a drop. While a request
// is read it also keeps the request's deadline and counts its header.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(GuardedServer::Connection& c, const GuardedServer::Limits& limits,
                     std::chrono::microseconds read_timeout, std::chrono::microseconds write_timeout)
        : c_(c), limits_(limits), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    bool buffered() const { return off_ < len_ || (c_.ssl != nullptr && SSL_pending(c_.ssl) > 0); }

    // A request starts with the next byte.
    void beginRequest() {
        deadline_ = Clock::now() + limits_.request_deadline;
        in_header_ = true;
        header_bytes_ = 0;
        header_lines_ = 0;
        line_length_ = 0;
    }
    // The request was answered with 408 or 431 by this stream: the connection
    // ends, and whatever the library answers after it is discarded.
    bool rejected() const { return rejected_; }

    bool is_readable() const override { return buffered() || waitFor(c_, POLLIN, Clock::now() + read_timeout_) > 0; }
    bool is_writable() const override { return waitFor(c_, POLLOUT, Clock::now() + write_timeout_) > 0; }

    ssize_t read(char* ptr, size_t size) override {
        if (rejected_) return -1;
        if (off_ == len_) {
            const ssize_t n = fill();
            if (n <= 0) return n;
        }
        std::size_t n = std::min(size, len_ - off_);
        if (in_header_) {
            n = countHeader(n);
            if (header_bytes_ > limits_.max_header_bytes || header_lines_ > limits_.max_header_fields + 1)
                return reject(kTooLarge);
        }
        std::memcpy(ptr, buf_ + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (rejected_) return static_cast<ssize_t>(size);
        return send(ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.fd, false, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    // Counts the header bytes among the next `n` buffered ones; stops after
    // the empty line that ends the header, so the body is not counted.
    std::size_t countHeader(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const char ch = buf_[off_ + i];
            ++header_bytes_;
            if (ch == '\n') {
                if (line_length_ == 0 && header_lines_ > 0) {
                    in_header_ = false;
                    return i + 1;
                }
                ++header_lines_;
                line_length_ = 0;
            } else if (ch != '\r') {
                ++line_length_;
            }
        }
        return n;
    }

    ssize_t reject(std::string_view answer) {
        send(answer.data(), answer.size());
        rejected_ = true;
        return -1;
    }

    ssize_t send(const char* ptr, size_t size) {
        std::size_t done = 0;
        while (done < size) {
            if (c_.ended()) return -1;
            const std::size_t chunk = std::min<std::size_t>(size - done, 1 << 20);
            short wait_events = POLLOUT;
            if (c_.ssl != nullptr) {
                const int n = SSL_write(c_.ssl, ptr + done, static_cast<int>(chunk));
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                const int err = SSL_get_error(c_.ssl, n);
                if (err == SSL_ERROR_WANT_READ)
                    wait_events = POLLIN;
                else if (err != SSL_ERROR_WANT_WRITE)
                    return -1;
            } else {
                const ssize_t n = ::send(c_.fd, ptr + done, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
            }
            if (waitFor(c_, wait_events, Clock::now() + write_timeout_) <= 0) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    // Reads what is there into the buffer, waiting at most the read timeout
    // and never past the request's deadline: >0 bytes, 0 the client closed,
    // -1 failed or timed out (past the deadline: answered with 408).
    ssize_t fill() {
        off_ = len_ = 0;
        const auto until = std::min<Clock::time_point>(Clock::now() + read_timeout_, deadline_);
        for (;;) {
            if (c_.ended()) return -1;
            short wait_events = POLLIN;
            if (c_.ssl != nullptr) {
                const int n = SSL_read(c_.ssl, buf_, sizeof buf_);
                if (n > 0) {
                    len_ = static_cast<std::size_t>(n);
                    return n;
                }
                const int err = SSL_get_error(c_.ssl, n);
                if (err == SSL_ERROR_ZERO_RETURN) return 0;
                if (err == SSL_ERROR_WANT_WRITE)
                    wait_events = POLLOUT;
                else if (err != SSL_ERROR_WANT_READ)
                    return -1;
            } else {
                const ssize_t n = ::recv(c_.fd, buf_, sizeof buf_, MSG_DONTWAIT);
                if (n >= 0) {
                    len_ = static_cast<std::size_t>(n);
                    return n;
                }
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            }
            const int ready = waitFor(c_, wait_events, until);
            if (ready == 0 && Clock::now() >= deadline_) return reject(kTooSlow);
            if (ready <= 0) return -1;
        }
    }

    GuardedServer::Connection& c_;
    const GuardedServer::Limits& limits_;
    std::chrono::microseconds read_timeout_, write_timeout_;
    char buf_[4096];
    std::size_t off_ = 0, len_ = 0;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool in_header_ = false;
    bool rejected_ = false;
    std::size_t header_bytes_ = 0, header_lines_ = 0, line_length_ = 0;
};

// After a rejection: the answer is sent, so stop sending and read away what
// the client still sends for a moment, so that closing does not reset the
// connection before the client has read the answer.
void drainBeforeClose(GuardedServer::Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    char sink[4096];
    for (std::size_t total = 0; total < (1u << 20);) {
        if (waitFor(c, POLLIN, until) <= 0) return;
        const ssize_t n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        if (n > 0) total += static_cast<std::size_t>(n);
    }
}

}  // namespace

GuardedServer::GuardedServer() = default;

GuardedServer::GuardedServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    ssl_ctx_ = SSL_CTX_new(TLS_server_method());
    if (ssl_ctx_ == nullptr) throw std::runtime_error("cannot set up TLS");
    SSL_CTX_set_min_proto_version(ssl_ctx_, TLS1_2_VERSION);
    SSL_CTX_set_mode(ssl_ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ssl_ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ssl_ctx_) != 1) {
        SSL_CTX_free(ssl_ctx_);
        throw std::runtime_error("cannot set up TLS with " + cert.string() + " and " + key.string());
    }
}

GuardedServer::~GuardedServer() {
    shutdown();
    if (ssl_ctx_ != nullptr) SSL_CTX_free(ssl_ctx_);
}

void GuardedServer::shutdown() {
    stopping_ = true;
    {
        std::lock_guard lock(connections_mutex_);
        for (Connection* c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    stop();
}

void GuardedServer::dropCurrentConnection() {
    if (tl_current == nullptr) return;
    tl_current->dropped = true;
    ::shutdown(tl_current->fd, SHUT_RDWR);
}

bool GuardedServer::waitOnCurrentConnection(Clock::time_point until) {
    Connection* c = tl_current;
    for (;;) {
        if (c != nullptr && c->ended()) return false;
        const auto now = Clock::now();
        if (now >= until) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1);
        const auto slice = std::min<std::chrono::milliseconds>(left, kSlice);
        if (c == nullptr) {
            std::this_thread::sleep_for(slice);
            continue;
        }
        pollfd p{c->fd, POLLRDHUP, 0};
        if (::poll(&p, 1, static_cast<int>(slice.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
    }
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    if (refusing_ || stopping_) {
        // Reset at once: the client's connection fails before any byte.
        linger reset{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(sock);
        return true;
    }
    Connection c;
    c.fd = sock;
    c.stopping = &stopping_;
    {
        std::lock_guard lock(connections_mutex_);
        connections_.insert(&c);
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // An answer is written as header and body: without this the body waits
    // for the client's delayed acknowledgement.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    serve(c);
    {
        std::lock_guard lock(connections_mutex_);
        connections_.erase(&c);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

void GuardedServer::serve(Connection& c) {
    const auto read_timeout = duration(read_timeout_sec_, read_timeout_usec_);
    const auto write_timeout = duration(write_timeout_sec_, write_timeout_usec_);
    if (ssl_ctx_ != nullptr) {
        c.ssl = SSL_new(ssl_ctx_);
        if (c.ssl == nullptr || SSL_set_fd(c.ssl, c.fd) != 1) {
            SSL_free(c.ssl);
            return;
        }
        const auto until = Clock::now() + read_timeout;
        for (;;) {
            const int r = SSL_accept(c.ssl);
            if (r == 1) break;
            const int err = SSL_get_error(c.ssl, r);
            const short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (events == 0 || waitFor(c, events, until) <= 0) {
                ERR_clear_error();
                SSL_free(c.ssl);
                return;
            }
        }
    }
    ConnectionStream stream(c, limits_, read_timeout, write_timeout);
    for (std::size_t left = keep_alive_max_count_; left > 0 && !c.ended(); --left) {
        // Between requests a kept-alive connection waits at most the keep-alive
        // time for the next one.
        if (!stream.buffered() && waitFor(c, POLLIN, Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_)) <= 0)
            break;
        bool closed = false;
        stream.beginRequest();
        tl_current = &c;
        const bool ok = process_request(stream, left == 1 || c.ended(), closed, {});
        tl_current = nullptr;
        if (stream.rejected()) {
            if (c.ssl == nullptr) drainBeforeClose(c);
            break;
        }
        if (!ok || closed) break;
    }
    if (c.ssl != nullptr) {
        if (!c.ended()) SSL_shutdown(c.ssl);
        ERR_clear_error();
        SSL_free(c.ssl);
    }
}

}  // namespace sandbox
