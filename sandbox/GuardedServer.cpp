#include "GuardedServer.h"

#include "RequestFramer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace sandbox {

using Clock = std::chrono::steady_clock;

namespace {

// What one read or write of a connection came to.
enum class Io {
    Moved,      // `n` bytes were read or written
    WantRead,   // nothing now: wait until the socket can be read
    WantWrite,  // nothing now: wait until the socket can be written
    Closed,     // (reads) the client closed its side
    Failed,     // the connection is broken
};
struct IoResult {
    Io io;
    std::size_t n = 0;
};

// One read (`write` false) or write of up to `size` bytes, over TLS when
// `ssl` is set, else on the plain socket; never blocks. OpenSSL's error
// queue is left empty, so a failed call is not read back by a later one.
IoResult transfer(SSL* ssl, int fd, bool write, char* buf, std::size_t size) {
    for (;;) {
        if (ssl != nullptr) {
            ERR_clear_error();
            const int n =
                write ? SSL_write(ssl, buf, static_cast<int>(size)) : SSL_read(ssl, buf, static_cast<int>(size));
            if (n > 0) return {Io::Moved, static_cast<std::size_t>(n)};
            const int err = SSL_get_error(ssl, n);
            ERR_clear_error();
            if (err == SSL_ERROR_WANT_READ) return {Io::WantRead};
            if (err == SSL_ERROR_WANT_WRITE) return {Io::WantWrite};
            return {!write && err == SSL_ERROR_ZERO_RETURN ? Io::Closed : Io::Failed};
        }
        const ssize_t n =
            write ? ::send(fd, buf, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::recv(fd, buf, size, MSG_DONTWAIT);
        if (n > 0) return {Io::Moved, static_cast<std::size_t>(n)};
        if (n == 0) return {write ? Io::Failed : Io::Closed};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {write ? Io::WantWrite : Io::WantRead};
        return {Io::Failed};
    }
}

// Connections open at once past which their going gives memory back.
constexpr std::size_t kTrimAfter = 64;

// The numeric address of a connection's client ("127.0.0.1", "::1").
std::string peerAddress(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = {};
    const void* at = addr.ss_family == AF_INET6
                         ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(addr).sin6_addr)
                         : static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(addr).sin_addr);
    return ::inet_ntop(addr.ss_family, at, text, sizeof text) != nullptr ? std::string(text) : "?";
}

}  // namespace

struct GuardedServer::Connection {
    int fd = -1;
    std::string peer;  // the client's address
    SSL* ssl = nullptr;
    const std::atomic<bool>* stopping = nullptr;
    std::atomic<bool> dropped{false};

    bool ended() const { return *stopping || dropped; }

    // Everything below belongs to the event thread, and to a worker while the
    // connection is Working (handed over through the worker queue).
    enum class Phase {
        Handshake,  // TLS handshake
        Idle,       // waiting for a request's first byte
        Reading,    // a request has begun and is not whole yet
        Working,    // a worker answers the request
        Answering,  // the server's own answer is being sent, then it closes
        Draining,   // answer sent: reading away what the client still sends
    };
    Phase phase = Phase::Idle;
    Clock::time_point deadline = Clock::time_point::max();
    std::string in;  // from the current request's first byte on
    std::optional<RequestFramer> framer;
    bool checked = false;    // the header check saw this request
    bool continued = false;  // "100 Continue" was sent for this request
    std::string out;         // the server's own answer
    std::size_t out_sent = 0;
    std::size_t drained = 0;
    std::size_t requests_left = 0;
    std::uint32_t watched = 0;  // epoll events asked for (0: not watched)
    bool tls_wants_write = false;
    // What the worker found: keep the connection for the next request, close
    // it, or read away what the client still sends before closing it (the
    // library did not read the whole request, so the rest cannot be trusted).
    enum class After { KeepAlive, Close, DrainThenClose };
    After after = After::Close;
};

namespace {

thread_local GuardedServer::Connection* tl_current = nullptr;

constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr std::size_t kMaxDrained = 1 << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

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

const char* reasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return "Error";
    }
}

// The request as far as its header tells, for the header check and the log.
httplib::Request requestOf(const RequestFramer* framer) {
    httplib::Request req;
    req.method = "-";
    req.path = "-";
    if (framer == nullptr) return req;
    if (!framer->method().empty()) req.method = framer->method();
    req.target = framer->target();
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (!path.empty()) req.path = httplib::detail::decode_url(path, false);
    for (const auto& [name, value] : framer->fields()) req.headers.emplace(name, value);
    return req;
}

// Runs each accepted connection's first step on the listening thread itself:
// handing it to the event thread, which takes no time.
class InlineQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The library's view of one whole request: reads come from the bytes the
// event thread gathered (never the socket), writes go to the non-blocking
// socket (through TLS when the connection has it), each wait bounded and
// ended at once by a stop or a drop.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(GuardedServer::Connection& c, std::size_t end, std::chrono::microseconds write_timeout)
        : c_(c), end_(end), write_timeout_(write_timeout) {}

    // Whether the library left part of the request unread.
    bool unread() const { return pos_ < end_; }

    bool is_readable() const override { return pos_ < end_; }
    bool is_writable() const override { return waitFor(c_, POLLOUT, Clock::now() + write_timeout_) > 0; }

    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, c_.in.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // The event thread already told the client to go on with its body.
        const bool first = !wrote_;
        wrote_ = true;
        if (first && c_.continued && std::string_view(ptr, size) == kContinue) return static_cast<ssize_t>(size);
        std::size_t done = 0;
        while (done < size) {
            if (c_.ended()) return -1;
            const std::size_t chunk = std::min<std::size_t>(size - done, 1 << 20);
            const IoResult r = transfer(c_.ssl, c_.fd, true, const_cast<char*>(ptr + done), chunk);
            if (r.io == Io::Moved) {
                done += r.n;
                continue;
            }
            if (r.io != Io::WantRead && r.io != Io::WantWrite) return -1;
            const short wait_events = r.io == Io::WantRead ? POLLIN : POLLOUT;
            if (waitFor(c_, wait_events, Clock::now() + write_timeout_) <= 0) return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(c_.fd, false, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    GuardedServer::Connection& c_;
    std::size_t end_;
    std::size_t pos_ = 0;
    std::chrono::microseconds write_timeout_;
    bool wrote_ = false;
};

}  // namespace

// The event thread and the workers of one server.
class GuardedServer::Events {
public:
    explicit Events(GuardedServer& server) : s_(server), workers_(server.limits_.workers) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll_ < 0 || wake_ < 0) throw std::runtime_error("cannot set up the server's event loop");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        thread_ = std::thread([this] { run(); });
    }

    // The server is stopping: every connection is closed, the workers end.
    ~Events() {
        wake();
        thread_.join();
        workers_.shutdown();
        ::close(wake_);
        ::close(epoll_);
    }

    // From the listening thread.
    void add(Connection* c) {
        {
            std::lock_guard lock(mutex_);
            arrived_.push_back(c);
        }
        wake();
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }

private:
    using Phase = Connection::Phase;

    RequestFramer::Limits framerLimits() const { return s_.limits_.framing; }
    std::chrono::microseconds readTimeout() const { return duration(s_.read_timeout_sec_, s_.read_timeout_usec_); }
    std::chrono::microseconds writeTimeout() const { return duration(s_.write_timeout_sec_, s_.write_timeout_usec_); }
    Clock::duration keepAlive() const { return std::chrono::seconds(s_.keep_alive_timeout_sec_); }

    void run() {
        std::vector<epoll_event> ready(256);
        for (;;) {
            std::vector<Connection*> arrived, returned;
            {
                std::lock_guard lock(mutex_);
                arrived.swap(arrived_);
                returned.swap(returned_);
            }
            for (Connection* c : arrived) {
                open_.insert(c);
                begin(c);
            }
            for (Connection* c : returned) {
                resume(c);
            }
            if (s_.stopping_) {
                const std::vector<Connection*> all(open_.begin(), open_.end());
                for (Connection* c : all)
                    if (c->phase != Phase::Working) close(c);
                if (open_.empty()) return;
            }
            const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), waitMs());
            for (int i = 0; i < n; ++i) {
                auto* c = static_cast<Connection*>(ready[static_cast<std::size_t>(i)].data.ptr);
                if (c == nullptr) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto r = ::read(wake_, &count, sizeof count);
                } else if (open_.count(c) == 1) {
                    onReady(c);
                }
            }
            expire();
        }
    }

    // Until the nearest deadline, at most a second.
    int waitMs() const {
        auto nearest = Clock::now() + std::chrono::seconds(1);
        for (const Connection* c : open_)
            if (c->phase != Phase::Working) nearest = std::min(nearest, c->deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }

    void expire() {
        const auto now = Clock::now();
        std::vector<Connection*> late;
        for (Connection* c : open_)
            if (c->phase != Phase::Working && now >= c->deadline) late.push_back(c);
        for (Connection* c : late) {
            if (c->phase == Phase::Reading)
                answer(c, 408, {});
            else
                close(c);
        }
    }

    void watch(Connection* c, std::uint32_t events) {
        if (c->watched == events) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = c;
        ::epoll_ctl(epoll_, c->watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c->fd, &ev);
        c->watched = events;
    }

    void unwatch(Connection* c) {
        if (c->watched == 0) return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        c->watched = 0;
    }

    void close(Connection* c) {
        unwatch(c);
        bool crowdGone = false;
        {
            std::lock_guard lock(s_.connections_mutex_);
            s_.connections_.erase(c);
            if (auto it = s_.per_address_.find(c->peer); it != s_.per_address_.end() && --it->second == 0)
                s_.per_address_.erase(it);
            // Freed memory stays with the allocator's arenas; after a crowd
            // of connections it goes back to the system once they are gone.
            if (s_.connections_.size() * 8 < s_.peak_since_trim_ && s_.peak_since_trim_ >= kTrimAfter) {
                crowdGone = true;
                s_.peak_since_trim_ = s_.connections_.size();
            }
        }
        open_.erase(c);
        if (c->ssl != nullptr) {
            ERR_clear_error();
            if (!c->ended() && c->phase != Phase::Handshake) SSL_shutdown(c->ssl);
            ERR_clear_error();
            SSL_free(c->ssl);
        }
        ::shutdown(c->fd, SHUT_RDWR);
        ::close(c->fd);
        delete c;
        if (crowdGone) ::malloc_trim(0);
    }

    void begin(Connection* c) {
        if (s_.stopping_) return close(c);
        c->requests_left = s_.keep_alive_max_count_;
        if (s_.ssl_ctx_ == nullptr) {
            // The first request's first byte is awaited like a kept-alive one.
            c->phase = Phase::Idle;
            c->deadline = Clock::now() + keepAlive();
            return watch(c, EPOLLIN);
        }
        c->ssl = SSL_new(s_.ssl_ctx_);
        if (c->ssl == nullptr || SSL_set_fd(c->ssl, c->fd) != 1) {
            ERR_clear_error();
            return close(c);
        }
        c->phase = Phase::Handshake;
        c->deadline = Clock::now() + readTimeout();
        handshake(c);
    }

    void onReady(Connection* c) {
        switch (c->phase) {
            case Phase::Handshake: return handshake(c);
            case Phase::Idle:
            case Phase::Reading: return readRequest(c);
            case Phase::Answering: return flush(c);
            case Phase::Draining: return drain(c);
            case Phase::Working: return;
        }
    }

    void handshake(Connection* c) {
        ERR_clear_error();
        const int r = SSL_accept(c->ssl);
        if (r == 1) {
            c->phase = Phase::Idle;
            c->deadline = Clock::now() + keepAlive();
            return readRequest(c);
        }
        const int err = SSL_get_error(c->ssl, r);
        ERR_clear_error();
        if (err == SSL_ERROR_WANT_READ) return watch(c, EPOLLIN);
        if (err == SSL_ERROR_WANT_WRITE) return watch(c, EPOLLOUT);
        close(c);
    }

    static constexpr ssize_t kWouldBlock = -1;
    static constexpr ssize_t kFailed = -2;

    // Bytes read, 0 when the client closed, kWouldBlock or kFailed.
    ssize_t receive(Connection* c, char* buf, std::size_t size) {
        const IoResult r = transfer(c->ssl, c->fd, false, buf, size);
        if (r.io == Io::Moved) return static_cast<ssize_t>(r.n);
        if (c->ssl != nullptr) c->tls_wants_write = r.io == Io::WantWrite;
        if (r.io == Io::WantRead || r.io == Io::WantWrite) return kWouldBlock;
        return r.io == Io::Closed ? 0 : kFailed;
    }

    void startRequest(Connection* c) {
        c->phase = Phase::Reading;
        c->deadline = Clock::now() + s_.limits_.request_deadline;
        c->framer.emplace(framerLimits());
        c->checked = false;
        c->continued = false;
    }

    void readRequest(Connection* c) {
        char buf[16384];
        for (;;) {
            const ssize_t n = receive(c, buf, sizeof buf);
            if (n == kWouldBlock) break;
            // The client left (or the connection failed) before a whole
            // request: nobody to answer.
            if (n <= 0) return close(c);
            if (c->phase == Phase::Idle) startRequest(c);
            c->in.append(buf, static_cast<std::size_t>(n));
            if (!progress(c)) return;
        }
        watch(c, c->tls_wants_write ? EPOLLOUT : EPOLLIN);
    }

    // Looks at what has arrived of the request: true while it is still to
    // be read, false once it was handed on (to a worker, to the server's own
    // answer, or closed).
    bool progress(Connection* c) {
        RequestFramer& framer = *c->framer;
        const auto state = framer.feed(c->in);
        // The header check comes first, also when the body that came with the
        // header is already refused.
        if (framer.headerComplete() && !c->checked) {
            c->checked = true;
            if (s_.header_check_) {
                const httplib::Request req = requestOf(&framer);
                httplib::Response res;
                if (!s_.header_check_(req, res)) {
                    answer(c, res.status, res);
                    return false;
                }
            }
            if (state == RequestFramer::State::NeedMore && framer.expectsContinue()) {
                if (!sendNow(c, kContinue)) {
                    close(c);
                    return false;
                }
                c->continued = true;
            }
        }
        if (state == RequestFramer::State::Refused) {
            answer(c, framer.status(), {});
            return false;
        }
        if (state == RequestFramer::State::Complete) {
            dispatch(c);
            return false;
        }
        return true;
    }

    // A few bytes to a connection that has sent nothing back yet: they fit.
    bool sendNow(Connection* c, std::string_view text) {
        const IoResult r = transfer(c->ssl, c->fd, true, const_cast<char*>(text.data()), text.size());
        return r.io == Io::Moved && r.n == text.size();
    }

    void dispatch(Connection* c) {
        c->phase = Phase::Working;
        unwatch(c);
        workers_.enqueue([this, c] {
            s_.serveRequest(*c);
            {
                std::lock_guard lock(mutex_);
                returned_.push_back(c);
            }
            wake();
        });
    }

    // A worker is done with the connection.
    void resume(Connection* c) {
        if (c->after == Connection::After::KeepAlive && !c->ended()) {
            c->in.erase(0, c->framer->end());
            c->framer.reset();
            c->phase = Phase::Idle;
            c->deadline = Clock::now() + keepAlive();
            // The next request may have come with the last one.
            if (!c->in.empty()) {
                startRequest(c);
                if (!progress(c)) return;
            }
            return readRequest(c);
        }
        if (c->after == Connection::After::DrainThenClose && !c->ended() && c->ssl == nullptr) return startDrain(c);
        close(c);
    }

    // The server's own answer (`res` gives headers and body), then the
    // connection closes.
    void answer(Connection* c, int status, const httplib::Response& res) {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
        for (const auto& [name, value] : res.headers) text += name + ": " + value + "\r\n";
        text += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
        if (s_.answer_log_) {
            httplib::Response logged;
            logged.status = status;
            s_.answer_log_(requestOf(c->framer ? &*c->framer : nullptr), logged);
        }
        c->out = std::move(text);
        c->out_sent = 0;
        c->phase = Phase::Answering;
        c->deadline = Clock::now() + writeTimeout();
        flush(c);
    }

    void flush(Connection* c) {
        while (c->out_sent < c->out.size()) {
            const IoResult r = transfer(c->ssl, c->fd, true, c->out.data() + c->out_sent, c->out.size() - c->out_sent);
            if (r.io == Io::Moved) {
                c->out_sent += r.n;
                continue;
            }
            if (r.io != Io::WantRead && r.io != Io::WantWrite) return close(c);
            return watch(c, r.io == Io::WantRead ? EPOLLIN : EPOLLOUT);
        }
        if (c->ssl != nullptr) return close(c);
        startDrain(c);
    }

    // The answer is sent: stop sending and read away what the client still
    // sends for a moment, so that closing does not reset the connection
    // before the client has read the answer.
    void startDrain(Connection* c) {
        ::shutdown(c->fd, SHUT_WR);
        c->phase = Phase::Draining;
        c->deadline = Clock::now() + kDrainTime;
        c->drained = 0;
        watch(c, EPOLLIN);
        drain(c);
    }

    void drain(Connection* c) {
        char sink[16384];
        for (;;) {
            const ssize_t n = ::recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0) {
                c->drained += static_cast<std::size_t>(n);
                if (c->drained > kMaxDrained) return close(c);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return close(c);
        }
    }

    GuardedServer& s_;
    int epoll_ = -1;
    int wake_ = -1;
    std::mutex mutex_;
    std::vector<Connection*> arrived_, returned_;
    // The event thread's own.
    std::unordered_set<Connection*> open_;
    httplib::ThreadPool workers_;
    std::thread thread_;
};

GuardedServer::GuardedServer() {
    new_task_queue = [this] {
        startEvents();
        return new InlineQueue;
    };
}

GuardedServer::GuardedServer(const std::filesystem::path& cert, const std::filesystem::path& key) : GuardedServer() {
    ssl_ctx_ = SSL_CTX_new(TLS_server_method());
    if (ssl_ctx_ == nullptr) {
        ERR_clear_error();
        throw std::runtime_error("cannot set up TLS");
    }
    SSL_CTX_set_min_proto_version(ssl_ctx_, TLS1_2_VERSION);
    SSL_CTX_set_mode(ssl_ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ssl_ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ssl_ctx_) != 1) {
        ERR_clear_error();
        SSL_CTX_free(ssl_ctx_);
        ssl_ctx_ = nullptr;
        throw std::runtime_error("cannot set up TLS with " + cert.string() + " and " + key.string());
    }
}

GuardedServer::~GuardedServer() {
    shutdown();
    if (ssl_ctx_ != nullptr) SSL_CTX_free(ssl_ctx_);
}

void GuardedServer::startEvents() {
    std::lock_guard lock(events_mutex_);
    if (!events_ && !stopping_) events_ = std::make_unique<Events>(*this);
}

void GuardedServer::widenListenQueue() {
    // The library listens with a queue of a few connections: when many
    // connect at once the kernel drops the others' handshakes, and they try
    // again only a second or more later. Listening again widens the queue.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

void GuardedServer::shutdown() {
    stopping_ = true;
    {
        std::lock_guard lock(connections_mutex_);
        for (Connection* c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    stop();
    std::unique_ptr<Events> events;
    {
        std::lock_guard lock(events_mutex_);
        events = std::move(events_);
    }
    // Its destruction closes the connections and waits for the workers.
    events.reset();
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
    std::lock_guard lock(events_mutex_);
    if (refusing_ || stopping_ || !events_) {
        // Reset at once: the client's connection fails before any byte.
        linger reset{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(sock);
        return true;
    }
    std::string peer = peerAddress(sock);
    {
        std::lock_guard connections_lock(connections_mutex_);
        if (per_address_[peer] >= limits_.max_connections_per_address) {
            linger reset{1, 0};
            ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(sock);
            return true;
        }
        ++per_address_[peer];
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // An answer is written as header and body: without this the body waits
    // for the client's delayed acknowledgement.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto* c = new Connection;
    c->fd = sock;
    c->peer = std::move(peer);
    c->stopping = &stopping_;
    {
        std::lock_guard connections_lock(connections_mutex_);
        connections_.insert(c);
        peak_since_trim_ = std::max(peak_since_trim_, connections_.size());
    }
    events_->add(c);
    return true;
}

void GuardedServer::serveRequest(Connection& c) {
    // Stopped while it waited for a worker: not begun, so not done.
    if (c.ended()) {
        c.after = Connection::After::Close;
        return;
    }
    RequestStream stream(c, c.framer->end(), duration(write_timeout_sec_, write_timeout_usec_));
    bool closed = false;
    tl_current = &c;
    const bool ok = process_request(stream, c.requests_left <= 1 || c.ended(), closed, {});
    tl_current = nullptr;
    if (c.requests_left > 0) --c.requests_left;
    using After = Connection::After;
    if (stream.unread())
        c.after = After::DrainThenClose;
    else if (!ok || closed || c.ended() || c.requests_left == 0)
        c.after = After::Close;
    else
        c.after = After::KeepAlive;
}

}  // namespace sandbox
