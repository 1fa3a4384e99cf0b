// Floods of connections from other client addresses and what they leave the
// sandbox server: a probe's answer from the client's own address while two
// flooders hold half-sent requests open (the server started under a
// descriptor limit, as a small machine would run it), and the server's
// resident memory before a flood of TLS connections that send nothing, at
// its peak, and 10 s after the flood has gone (bench_connection_flood
// --sandbox PATH measures any build of the program).
#include "sandbox_process.h"

#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string sandbox = QUORVEL_SANDBOX_EXE;
    int half_sent = 3000;      // per flooder, two flooders
    rlim_t server_fds = 4096;  // the server's descriptor limit in the first measure
    int tls_idle = 10000;      // TLS connections that send nothing
    std::chrono::seconds settle{10};
};

// A TCP connection to a loopback port from the loopback address `from`
// (127.0.0.x: another client address), or -1.
int connectFrom(const char* from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens `count` connections from `from`, each sending `prefix` (may be
// empty); the ones that were opened.
std::vector<int> flood(const char* from, int port, int count, const std::string& prefix) {
    std::vector<int> fds;
    fds.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int fd = connectFrom(from, port);
        if (fd < 0) continue;
        if (!prefix.empty()) ::send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    return fds;
}

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

// From connecting (from 127.0.0.1) to the first byte of the answer; a
// negative value when there was none within 30 s.
double probeMs(int port) {
    const auto start = Clock::now();
    const int fd = bench::connectLoopback(port);
    if (fd < 0) return -1;
    const std::string request = "GET /menu.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 30000);
    char buf[16];
    const bool answered = ready > 0 && ::recv(fd, buf, sizeof buf, 0) > 0 && std::memcmp(buf, "HTTP/1.1", 8) == 0;
    ::close(fd);
    return answered ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

// Raises this process's soft descriptor limit to its hard one.
void raiseFds() {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

void halfSent(const Options& o) {
    // The server inherits a smaller limit; this process takes its own back.
    rlimit mine{};
    ::getrlimit(RLIMIT_NOFILE, &mine);
    rlimit small = mine;
    small.rlim_cur = std::min(o.server_fds, mine.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &small);
    bench::SandboxProcess sandbox(o.sandbox);
    ::setrlimit(RLIMIT_NOFILE, &mine);

    const std::string prefix = "GET /menu.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ";
    const double alone = probeMs(sandbox.game_port);
    std::vector<int> a, b;
    std::thread first([&] { a = flood("127.0.0.2", sandbox.game_port, o.half_sent, prefix); });
    std::thread second([&] { b = flood("127.0.0.3", sandbox.game_port, o.half_sent, prefix); });
    first.join();
    second.join();
    std::this_thread::sleep_for(1s);
    const double during = probeMs(sandbox.game_port);
    const std::size_t opened_a = a.size(), opened_b = b.size();
    closeAll(a);
    closeAll(b);
    std::printf(
        "half-sent: server fd limit %llu, 2 x %d connections from 127.0.0.2/.3 opened %zu+%zu;\n"
        "  probe from 127.0.0.1: %.1f ms alone, %s during the flood\n",
        static_cast<unsigned long long>(small.rlim_cur), o.half_sent, opened_a, opened_b, alone,
        during < 0 ? "no answer within 30 s" : (std::to_string(during) + " ms").c_str());
    std::fflush(stdout);
}

void tlsIdle(const Options& o) {
    bench::SandboxProcess sandbox(o.sandbox);
    std::this_thread::sleep_for(1s);
    const double before = sandbox.memoryMiB("VmRSS");
    std::vector<int> fds = flood("127.0.0.2", sandbox.shop_port, o.tls_idle, "");
    std::this_thread::sleep_for(2s);
    const double at = sandbox.memoryMiB("VmRSS");
    const double peak = sandbox.memoryMiB("VmHWM");
    const std::size_t opened = fds.size();
    closeAll(fds);
    std::this_thread::sleep_for(o.settle);
    const double after = sandbox.memoryMiB("VmRSS");
    std::printf(
        "tls-idle: %d TLS connections that send nothing from 127.0.0.2 (%zu opened);\n"
        "  RSS before %.1f MiB, with the flood %.1f MiB (peak %.1f MiB), %lld s after it %.1f MiB;\n"
        "  probe from 127.0.0.1 afterwards: %.1f ms\n",
        o.tls_idle, opened, before, at, peak, static_cast<long long>(o.settle.count()), after,
        probeMs(sandbox.game_port));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    ::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sandbox" && i + 1 < argc) {
            o.sandbox = argv[++i];
        } else if (arg == "--half-sent" && i + 1 < argc) {
            o.half_sent = std::atoi(argv[++i]);
        } else if (arg == "--server-fds" && i + 1 < argc) {
            o.server_fds = static_cast<rlim_t>(std::atoll(argv[++i]));
        } else if (arg == "--tls-idle" && i + 1 < argc) {
            o.tls_idle = std::atoi(argv[++i]);
        } else {
            std::printf(
                "usage: bench_connection_flood [--sandbox PATH] [--half-sent N] [--server-fds N] [--tls-idle N]\n"
                "Two flooders (127.0.0.2, 127.0.0.3) hold N half-sent requests each (default 3000) against a\n"
                "server with a descriptor limit of --server-fds (default 4096) while a probe from 127.0.0.1\n"
                "asks for a page; then --tls-idle TLS connections (default 10000) that send nothing, with the\n"
                "server's resident memory before, at the peak and 10 s after they closed.\n");
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    raiseFds();
    halfSent(o);
    tlsIdle(o);
    return 0;
}
