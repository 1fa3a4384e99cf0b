// The sandbox server as a program (any build of it), started on free ports
// for a measuring program, and its memory as the kernel counts it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

class SandboxProcess {
public:
    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

    explicit SandboxProcess(const std::string& exe) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(out[0]);
            ::execl(exe.c_str(), exe.c_str(), "--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory",
                    "--quiet", "--control-token", kToken, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        main_port = portOf(line, "main=http://127.0.0.1:");
        game_port = portOf(line, "game=http://127.0.0.1:");
        shop_port = portOf(line, "shop=https://127.0.0.1:");
        const auto ca_at = line.find(" ca=");
        if (main_port <= 0 || ca_at == std::string::npos) {
            stop();
            throw std::runtime_error("the sandbox did not start: " + exe);
        }
        ca = line.substr(ca_at + 4);
    }
    ~SandboxProcess() { stop(); }
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // "VmRSS" (now) or "VmHWM" (the peak so far), in MiB.
    double memoryMiB(const char* field) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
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
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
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
