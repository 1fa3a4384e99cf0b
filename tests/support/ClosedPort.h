// A loopback port that refuses connections for as long as this lives: the
// socket is bound but never listens, so no other test or program can take
// the port in the meantime (a port closed right after finding it free can be
// taken by a parallel test before the refusal is tried).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testsupport {

class ClosedPort {
public:
    enum class Mode { Refuses, Stalls };
    // `Stalls`: the port listens, so connections are made (by the kernel),
    // but nothing ever accepts or answers them: a server that holds a load.
    explicit ClosedPort(Mode mode = Mode::Refuses) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("cannot hold a loopback port");
        }
        port_ = ntohs(a.sin_port);
        if (mode == Mode::Stalls && ::listen(fd_, 64) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot listen on a loopback port");
        }
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path = "/") const { return base() + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
