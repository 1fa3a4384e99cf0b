// The sandbox server as a program (any build of it), started on free ports
// for a measuring program through the tests' launcher, and its memory as the
// kernel counts it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/Process.h"

namespace bench {

class SandboxProcess {
public:
    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

    explicit SandboxProcess(const std::string& exe) {
        std::string error;
        if (!process_.start({exe, "--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet",
                             "--control-token", kToken},
                            testsupport::Sink::pipe(), testsupport::Sink::file("/dev/null"), &error))
            throw std::runtime_error(error);
        const std::string line = process_.firstLine(30);
        main_port = portOf(line, "main=http://127.0.0.1:");
        game_port = portOf(line, "game=http://127.0.0.1:");
        shop_port = portOf(line, "shop=https://127.0.0.1:");
        const auto ca_at = line.find(" ca=");
        if (main_port <= 0 || ca_at == std::string::npos) {
            process_.stop();
            throw std::runtime_error("the sandbox did not start: " + exe);
        }
        ca = line.substr(ca_at + 4);
    }
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // "VmRSS" (now) or "VmHWM" (the peak so far), in MiB.
    double memoryMiB(const char* field) const {
        std::ifstream in("/proc/" + std::to_string(process_.pid()) + "/status");
        std::string name;
        while (in >> name) {
            if (name == std::string(field) + ":") {
                double kib = 0;
                in >> kib;
                return kib / 1024.0;
            }
            std::getline(in, name);
        }
        return -1;
    }

    int main_port = 0, game_port = 0, shop_port = 0;
    std::string ca;

private:
    static int portOf(const std::string& line, const std::string& prefix) {
        const auto at = line.find(prefix);
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + prefix.size());
    }
    testsupport::Process process_;  // ended (SIGTERM) when the object goes
};

// A TCP connection to a loopback port (blocking), or -1.
inline int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// From connecting to `port` to the first byte of the answer to a page
// request, in milliseconds; a negative value when there was none within
// `timeout`.
inline double probeMs(int port, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectLoopback(port);
    if (fd < 0) return -1;
    const std::string request = "GET /menu.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    char buf[16];
    const bool answered = ready > 0 && ::recv(fd, buf, sizeof buf, 0) > 0 && std::memcmp(buf, "HTTP/1.1", 8) == 0;
    ::close(fd);
    return answered ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() : -1;
}

}  // namespace bench
