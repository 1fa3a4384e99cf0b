// The sandbox server as a program (any build of it), started on free ports
// for a measuring program through the tests' launcher, and its memory as the
// kernel counts it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace bench
