// Loopback servers, certificates and frame pumping for the HTTP tests.
// Header-only so that the transfer tests and the client tests share it.
// A port that refuses connections: testsupport::ClosedPort (ClosedPort.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ShopTls.h"
#include "engine/Engine.h"
#include "engine/HeadlessHost.h"
#include "engine/Transfer.h"
#include "platform/curl/CurlTransferFactory.h"
#include "support/ClosedPort.h"
#include "support/TempDir.h"

namespace nettest {

// ---------------------------------------------------------------- certificates

// A certificate authority and a server certificate for 127.0.0.1 it signed,
// as PEM files in a fresh folder (removed with the last copy of the set).
struct CertSet {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::shared_ptr<testsupport::TempDir> dir;
};

// Makes a CA and a server certificate in a fresh temporary folder, with the
// sandbox shop host's own recipe.
inline CertSet makeCerts() {
    auto folder = std::make_shared<testsupport::TempDir>();
    const sandbox::ShopTlsFiles files = sandbox::ensureShopCertificates(folder->path());
    return {files.ca_cert.string(), files.server_cert.string(), files.server_key.string(), folder};
}

// The certificates of this test program, made once.
inline const CertSet& trustedCerts() {
    static const CertSet s = makeCerts();
    return s;
}
inline const CertSet& otherCerts() {
    static const CertSet s = makeCerts();
    return s;
}

// ---------------------------------------------------------------- servers

struct Recorded {
    std::string method;
    std::string path;
    std::string target;
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
    bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// A cpp-httplib server on 127.0.0.1 and a port of its own, in a thread.
// Every request is recorded; `handle` answers it (default: 200 "ok").
class TestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TestServer(const CertSet* tls = nullptr) {
        if (tls != nullptr) {
            server_ = std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) throw std::runtime_error("test server setup failed");
        // One request per connection: stopping never waits for an idle
        // keep-alive connection of a client that is still alive.
        server_->set_keep_alive_max_count(1);
        auto any = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_);
                requests_.push_back({req.method, req.path, req.target, req.headers, req.body});
            }
            Handler h;
            {
                std::lock_guard lock(m_);
                h = handler_;
            }
            if (h) {
                h(req, res);
            } else {
                res.set_content("ok", "text/plain");
            }
        };
        server_->Get(".*", any);
        server_->Post(".*", any);
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("test server cannot bind");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer() {
        release();
        server_->stop();
        thread_.join();
    }

    void handle(Handler h) {
        std::lock_guard lock(m_);
        handler_ = std::move(h);
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool tls() const { return dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr; }
    std::vector<Recorded> requests() const {
        std::lock_guard lock(m_);
        return requests_;
    }
    std::size_t count() const {
        std::lock_guard lock(m_);
        return requests_.size();
    }

    // A handler that holds its answer until release() (or the server stops).
    void holdAnswers() {
        {
            std::lock_guard lock(holdM_);
            released_ = false;
        }
        handle([this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(holdM_);
            holdCv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            res.set_content("late", "text/plain");
        });
    }
    void release() {
        std::lock_guard lock(holdM_);
        released_ = true;
        holdCv_.notify_all();
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex m_;
    std::vector<Recorded> requests_;
    Handler handler_;
    std::mutex holdM_;
    std::condition_variable holdCv_;
    bool released_ = false;
};

// A port that accepts connections (the kernel completes them) and never
// answers: nothing ever calls accept().
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            throw std::runtime_error("silent server cannot listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Answers every connection on 127.0.0.1 with 200 "ok" and keeps the exact
// bytes of each request (head and body) it read.
class RawServer {
public:
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            throw std::runtime_error("raw server cannot listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_);
        return raw_;
    }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string data;
            char buf[4096];
            std::size_t need = std::string::npos;
            for (int rounds = 0; rounds < 10000; ++rounds) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, static_cast<std::size_t>(n));
                auto end = data.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    std::size_t length = 0;
                    auto cl = data.find("Content-Length: ");
                    if (cl != std::string::npos && cl < end) length = std::stoul(data.substr(cl + 16));
                    need = end + 4 + length;
                }
                if (need != std::string::npos && data.size() >= need) break;
            }
            {
                std::lock_guard lock(m_);
                raw_.push_back(data);
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<std::string> raw_;
};

// ---------------------------------------------------------------- frames

// Installs a curl transfer facility on the engine and returns it.
inline platform::curl::CurlTransferFactory& installCurl(engine::Engine& e, platform::curl::CurlOptions options = {}) {
    auto f = std::make_unique<platform::curl::CurlTransferFactory>(std::move(options));
    auto& ref = *f;
    e.setTransferFactory(std::move(f));
    return ref;
}

// Runs frames on the virtual clock, with a short real pause between them so
// a loopback server has time to answer, until `done` or the frame limit.
inline bool runUntil(engine::Engine& e, const std::function<bool()>& done, int maxFrames = 5000) {
    engine::HeadlessHost host(e);
    for (int i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        host.runFrames(1, engine::Pacing::Virtual);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
}

// Polls a transfer facility directly (no frames) until `done`.
inline bool pollUntil(engine::TransferFactory& f, const std::function<bool()>& done, int maxPolls = 10000) {
    for (int i = 0; i < maxPolls; ++i) {
        if (done()) return true;
        f.poll();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
}

// Wraps a transfer facility and keeps every transfer it starts, so a test
// can watch them and count the aborts asked for.
class WatchingFactory : public engine::TransferFactory {
public:
    explicit WatchingFactory(std::unique_ptr<engine::TransferFactory> inner) : inner_(std::move(inner)) {}

    struct Shared {
        std::unique_ptr<engine::Transfer> inner;
        std::atomic<int> aborts{0};
    };
    class Watched : public engine::Transfer {
    public:
        explicit Watched(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        // Dropping the transfer aborts it, as dropping the real one does
        // (not counted: only explicit aborts are).
        ~Watched() override { s_->inner->abort(); }
        bool isDone() const override { return s_->inner->isDone(); }
        std::string error() const override { return s_->inner->error(); }
        std::string text() const override { return s_->inner->text(); }
        engine::Bytes bytes() const override { return s_->inner->bytes(); }
        long status() const override { return s_->inner->status(); }
        void abort() override {
            ++s_->aborts;
            s_->inner->abort();
        }

    private:
        std::shared_ptr<Shared> s_;
    };

    std::unique_ptr<engine::Transfer> start(engine::TransferRequest request) override {
        auto s = std::make_shared<Shared>();
        s->inner = inner_->start(std::move(request));
        std::lock_guard lock(m_);
        started_.push_back(s);
        return std::make_unique<Watched>(s);
    }
    void poll() override { inner_->poll(); }
    std::size_t active() const override { return inner_->active(); }

    std::shared_ptr<Shared> last() const {
        std::lock_guard lock(m_);
        return started_.empty() ? nullptr : started_.back();
    }
    std::size_t startedCount() const {
        std::lock_guard lock(m_);
        return started_.size();
    }

private:
    std::unique_ptr<engine::TransferFactory> inner_;
    mutable std::mutex m_;
    std::vector<std::shared_ptr<Shared>> started_;
};

inline WatchingFactory& installWatchedCurl(engine::Engine& e, platform::curl::CurlOptions options = {}) {
    auto f =
        std::make_unique<WatchingFactory>(std::make_unique<platform::curl::CurlTransferFactory>(std::move(options)));
    auto& ref = *f;
    e.setTransferFactory(std::move(f));
    return ref;
}

}  // namespace nettest
