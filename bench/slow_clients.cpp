// How long a probe waits for its answer while slow clients are connected to
// the same host: each slow client sends one byte of an endless header every
// few seconds and connects again whenever the server cuts it. For each
// number of slow clients a fresh server is started (bench_slow_clients
// --sandbox PATH measures any build of the program).
#include "sandbox_process.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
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
    std::vector<int> levels = {8, 16, 32, 64, 256};
    std::chrono::seconds window{15};
    std::chrono::milliseconds byte_every{3000};
    std::chrono::seconds probe_timeout{30};
};

// The slow clients of one level, on a thread of their own.
class SlowClients {
public:
    SlowClients(int port, int count, std::chrono::milliseconds every) : port_(port), every_(every) {
        const auto now = Clock::now();
        for (int i = 0; i < count; ++i) {
            // Spread over the interval, as independent clients would be.
            slots_.push_back({-1, 0, now + every * i / count});
            open(slots_.back());
        }
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (auto& s : slots_)
            if (s.fd >= 0) ::close(s.fd);
    }
    long reconnects() const { return reconnects_; }

private:
    struct Slot {
        int fd;
        std::size_t sent;
        Clock::time_point next;
    };
    static constexpr char kRequest[] = "GET /menu.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

    void open(Slot& s) {
        if (s.fd >= 0) ::close(s.fd);
        s.fd = bench::connectLoopback(port_);
        s.sent = 0;
        if (s.fd >= 0) send(s);
    }
    void send(Slot& s) {
        const char byte = s.sent < sizeof kRequest - 1 ? kRequest[s.sent] : 'x';
        if (::send(s.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++s.sent;
        s.next = Clock::now() + every_;
    }
    void run() {
        std::vector<pollfd> fds(slots_.size());
        while (!stop_) {
            for (std::size_t i = 0; i < slots_.size(); ++i) fds[i] = {slots_[i].fd, POLLIN, 0};
            ::poll(fds.data(), fds.size(), 50);
            const auto now = Clock::now();
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& s = slots_[i];
                // Answered (408) or closed: a slow client comes straight back.
                if (s.fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ++reconnects_;
                    open(s);
                } else if (now >= s.next) {
                    send(s);
                }
            }
        }
    }

    int port_;
    std::chrono::milliseconds every_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reconnects_{0};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    ::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sandbox" && i + 1 < argc) {
            o.sandbox = argv[++i];
        } else if (arg == "--levels" && i + 1 < argc) {
            o.levels.clear();
            for (const char* p = argv[++i]; *p;) {
                o.levels.push_back(std::atoi(p));
                while (*p && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        } else if (arg == "--window" && i + 1 < argc) {
            o.window = std::chrono::seconds(std::atoi(argv[++i]));
        } else {
            std::printf(
                "usage: bench_slow_clients [--sandbox PATH] [--levels 8,16,32,64,256] [--window SECONDS]\n"
                "Probe latency of the sandbox's game host while slow clients (one byte every 3 s,\n"
                "reconnecting when cut) hold connections to it.\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    std::printf("sandbox: %s\n", o.sandbox.c_str());
    std::printf("%6s %7s %10s %10s %10s %9s %11s\n", "slow", "probes", "median_ms", "p90_ms", "max_ms", "timeouts",
                "reconnects");
    for (const int level : o.levels) {
        bench::SandboxProcess sandbox(o.sandbox);
        SlowClients slow(sandbox.game_port, level, o.byte_every);
        std::this_thread::sleep_for(1s);  // every slow client has begun its request
        std::vector<double> served;
        int timeouts = 0;
        const auto until = Clock::now() + o.window;
        while (Clock::now() < until || served.size() + static_cast<std::size_t>(timeouts) < 3) {
            const double ms = bench::probeMs(sandbox.game_port, o.probe_timeout);
            if (ms < 0)
                ++timeouts;
            else
                served.push_back(ms);
            std::this_thread::sleep_for(500ms);
        }
        std::sort(served.begin(), served.end());
        auto at = [&](double q) {
            return served.empty() ? -1.0
                                  : served[std::min(served.size() - 1, static_cast<std::size_t>(q * served.size()))];
        };
        std::printf("%6d %7zu %10.1f %10.1f %10.1f %9d %11ld\n", level, served.size() + timeouts, at(0.5), at(0.9),
                    served.empty() ? -1.0 : served.back(), timeouts, slow.reconnects());
        std::fflush(stdout);
    }
    return 0;
}
