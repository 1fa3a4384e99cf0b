// Floods of connections from other client addresses and what they leave the
// sandbox server: a probe's answer from the client's own address while two
// flooders hold half-sent requests open (the server started under a
// descriptor limit, as a small machine would run it), and the server's
// resident memory before a flood of TLS connections that send nothing, at
// its peak, and 10 s after the flood has gone (bench_connection_flood
// --sandbox PATH measures any build of the program).
#include "sandbox_process.h"

#include <CLI/CLI.hpp>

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
    const double alone = bench::probeMs(sandbox.game_port, 30s);
    std::vector<int> a, b;
    std::thread first([&] { a = flood("127.0.0.2", sandbox.game_port, o.half_sent, prefix); });
    std::thread second([&] { b = flood("127.0.0.3", sandbox.game_port, o.half_sent, prefix); });
    first.join();
    second.join();
    std::this_thread::sleep_for(1s);
    const double during = bench::probeMs(sandbox.game_port, 30s);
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
        bench::probeMs(sandbox.game_port, 30s));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    ::signal(SIGPIPE, SIG_IGN);
    CLI::App cli(
        "Two flooders (127.0.0.2, 127.0.0.3) hold half-sent requests against a sandbox server started under a "
        "descriptor limit while a probe from 127.0.0.1 asks for a page; then TLS connections that send nothing, "
        "with the server's resident memory before, at the peak and 10 s after they closed.",
        "bench_connection_flood");
    cli.add_option("--sandbox", o.sandbox, "The sandbox program to measure")->default_str(o.sandbox);
    cli.add_option("--half-sent", o.half_sent, "Half-sent requests per flooder")->default_str("3000");
    cli.add_option("--server-fds", o.server_fds, "The server's descriptor limit in the first measure")
        ->default_str("4096");
    cli.add_option("--tls-idle", o.tls_idle, "TLS connections that send nothing")->default_str("10000");
    CLI11_PARSE(cli, argc, argv);
    raiseFds();
    halfSent(o);
    tlsIdle(o);
    return 0;
}
