// Measures the desktop client's page bridge in a real window, the same work
// as a minimal raw WebKitGTK program, so the two can be compared in one
// batch on the same machine:
//   - start to first page loaded (from the launch time in BRIDGE_T0, or main);
//   - 100,000 page messages of 31 bytes sent in a tight loop, counted when
//     the page host has handled them (messages per second, first to last),
//     and the CPU time the UI thread spent meanwhile (near the whole span:
//     the UI thread is what limits the rate, in the raw program too);
//   - 1,000 round trips: a script evaluated in the page calls the bridge,
//     timed until the page host has handled the message;
//   - peak memory of this process (VmHWM) after the flood;
//   - CPU used by this process and by the web process over 10 idle seconds,
//     and this process' CPU and frame rate over 5 seconds each with the
//     window fully covered by another one and minimised (--hidden S).
// The whole main scene runs (page host, chrome, music) with the page served
// on loopback as the landing page. Prints one line of key=value figures.
// Run it under a display: xvfb-run -a bench_desktop
// With --full-start the start also registers the client's single instance
// on the session bus and opens the sandbox store, as the client does (run it
// under dbus-run-session for a bus); each step's time is printed.
//
// Page mode: bench_desktop --page FILE [--query Q] [--size WxH] [--seconds S]
// shows FILE (served on loopback, the landing page redirecting to it with
// the query Q) in a window of WxH (default 432x768) for S seconds (default
// 15), then prints
//   variant=quorvel_page title=<the page's document title> ui_cpu_pct=...
// the same line the raw program's page mode prints (variant=raw_page), so a
// page that measures itself (bench/sprites.html) can be compared in both.
//
// Moments (page mode, the page's query with moments=...): the page sends
// "bench_moment:<name>" at the start of each of its slots and the benchmark
// makes that moment happen in the window: shop (the client's first HTTP
// transfer, through the engine's transfer facility, as a shop call starts),
// alert (a page alert drawn in the window, answered 0.75 s later), sheet
// (the purchase sheet, cancelled 0.75 s later), overlay (the busy layer,
// gone 0.75 s later); the page makes bgm<N> and header itself (page
// messages). Meanwhile the main loop's busy stretches are recorded: the
// time from one return of its poll to the next call of it, that is one turn
// of the loop with every source it dispatched (the frame, page messages,
// drawing). The line then also gets, per moment, the longest stretch in ms
// from the moment's start to the next one's:
//   ui_longest_ms=none:0.6,bgm2:12.4,...
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/MainScene.h"
#include "app/common/Options.h"
#include "app/common/Startup.h"
#include "app/desktop/DesktopHost.h"
#include "app/desktop/DesktopPurchaseScreen.h"
#include "app/desktop/SingleInstance.h"
#include "engine/DataDir.h"
#include "platform/gtk/PurchaseDialog.h"
#include "platform/gtk/PurchaseLayers.h"

namespace {

constexpr const char* kMessage = "status_text:%E3%81%82%20hp%3A12";  // 31 bytes
constexpr int kFloodCount = 100000;
constexpr int kRoundTrips = 1000;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bridge</title><script>"
    "function flood(n){const m='status_text:%E3%81%82%20hp%3A12';"
    "for(let i=0;i<n;i++)QuorvelBridge.send(m);}"
    "</script></head><body><p>bridge benchmark</p></body></html>";

// The page the landing address serves in page mode, and the redirect to it.
std::string pageText;
std::string pageRedirect;

// A loopback HTTP server on a thread of its own, serving the bridge page at
// the landing address (or, in page mode, redirecting it to the page).
class PageServer {
public:
    PageServer() = default;
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;
    ~PageServer() { stop(); }

    // Starts the server and returns its port, or 0 after one line on stderr.
    int start(bool bridgePage) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<int> ready;
        std::future<int> port = ready.get_future();
        thread_ = std::thread([this, bridgePage, &ready] { serve(bridgePage, ready); });
        const int p = port.get();
        if (p <= 0) stop();
        return p;
    }

    void stop() {
        if (!thread_.joinable()) return;
        // Quits from within the server's loop: the call is dispatched once
        // the loop runs, however soon after the start this comes.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

private:
    void serve(bool bridgePage, std::promise<int>& ready) {
        g_main_context_push_thread_default(context_);
        SoupServer* server = soup_server_new(nullptr, nullptr);
        if (bridgePage) {
            soup_server_add_handler(
                server, "/sp/regist/land_catch.php",
                [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
                    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, kPage,
                                                     std::strlen(kPage));
                },
                nullptr, nullptr);
        } else {
            soup_server_add_handler(
                server, "/sp/regist/land_catch.php",
                [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                    soup_server_message_set_redirect(msg, SOUP_STATUS_FOUND, pageRedirect.c_str());
                },
                nullptr, nullptr);
            soup_server_add_handler(
                server, "/bench/page.html",
                [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
                    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC,
                                                     pageText.data(), pageText.size());
                },
                nullptr, nullptr);
        }
        int port = 0;
        GError* listenError = nullptr;
        if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &listenError)) {
            GSList* uris = soup_server_get_uris(server);
            if (uris != nullptr) port = g_uri_get_port(static_cast<GUri*>(uris->data));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        } else {
            std::fprintf(stderr, "bench_desktop: cannot listen on loopback: %s\n", listenError->message);
            g_error_free(listenError);
        }
        ready.set_value(port);
        g_main_loop_run(loop_);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_context_pop_thread_default(context_);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
};

double monoUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double realUs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

long statusKb(int pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(f, line)) {
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

// CPU seconds (user + system) of a process from /proc/<pid>/stat.
double cpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto rp = text.rfind(')');
    if (rp == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string cur;
    for (std::size_t i = rp + 2; i < text.size(); ++i) {
        if (text[i] == ' ') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += text[i];
        }
    }
    if (fields.size() < 13) return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
}

// WebKit's web processes among this process' descendants.
std::vector<int> webProcesses() {
    std::vector<std::pair<int, int>> procs;  // pid, parent
    std::vector<std::pair<int, std::string>> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream f(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto lp = text.find('('), rp = text.rfind(')');
        if (lp == std::string::npos || rp == std::string::npos || rp + 4 > text.size()) continue;
        procs.emplace_back(pid, std::atoi(text.c_str() + rp + 4));
        names.emplace_back(pid, text.substr(lp + 1, rp - lp - 1));
    }
    std::vector<int> frontier{getpid()}, out;
    while (!frontier.empty()) {
        const int parent = frontier.back();
        frontier.pop_back();
        for (std::size_t i = 0; i < procs.size(); ++i) {
            if (procs[i].second != parent) continue;
            frontier.push_back(procs[i].first);
            if (names[i].second.find("WebProces") != std::string::npos) out.push_back(procs[i].first);
        }
    }
    return out;
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The main loop's busy stretches: the poll function of the default main
// context, timed. A stretch is one turn of the loop outside its poll.
struct LoopBusy {
    static inline double lastPollExit = 0;
    static inline GPollFunc inner = nullptr;
    static inline std::vector<std::pair<double, double>> stretches;  // start us, length us

    static gint poll(GPollFD* fds, guint n, gint timeout) {
        const double enter = monoUs();
        if (lastPollExit > 0) stretches.emplace_back(lastPollExit, enter - lastPollExit);
        const gint r = inner(fds, n, timeout);
        lastPollExit = monoUs();
        return r;
    }
    static void install() {
        inner = g_main_context_get_poll_func(g_main_context_default());
        stretches.reserve(1 << 16);
        g_main_context_set_poll_func(g_main_context_default(), &LoopBusy::poll);
    }
    // The longest stretch that starts in [from, to), in ms.
    static double longest(double from, double to) {
        double most = 0;
        for (const auto& [at, len] : stretches)
            if (at >= from && at < to) most = std::max(most, len);
        return most / 1e3;
    }
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto idx = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(idx, v.size() - 1)];
}

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Times of the start's steps, in ms from main, printed as step_<name>_ms
// (each step's own duration) so a slow start can be traced to its step.
struct StartSteps {
    double last = 0;
    std::string line;
    void mark(const char* name) {
        const double t = realUs();
        char buf[96];
        std::snprintf(buf, sizeof buf, " step_%s_ms=%.1f", name, (t - last) / 1e3);
        line += buf;
        last = t;
    }
};

// CPU seconds (user + system) of this process, to the microsecond.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct IdleFigures {
    double seconds = 0, fps = 0, cpuPct = 0;
};

// Runs the window for `seconds` and measures its frames and this process'
// CPU meanwhile.
IdleFigures measureIdle(platform::gtk::DesktopWindow& window, double seconds) {
    const double cpu0 = processCpuSeconds();
    const std::uint64_t frames0 = window.framesRun();
    const double w0 = monoUs();
    window.runFor(seconds);
    IdleFigures f;
    f.seconds = (monoUs() - w0) / 1e6;
    f.fps = static_cast<double>(window.framesRun() - frames0) / f.seconds;
    f.cpuPct = 100.0 * (processCpuSeconds() - cpu0) / f.seconds;
    return f;
}

// Minimises the window, or brings it back. Without a window manager (a bare
// X server) nothing minimises it on request: the window is then unmapped
// behind GTK's back, as a window manager minimising it does.
void minimise(GtkWindow* window, bool on) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (on) {
        gtk_window_iconify(window);
        for (int i = 0; i < 20 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
        if (gw != nullptr && GDK_IS_X11_WINDOW(gw) && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) == 0) {
            XUnmapWindow(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
            XFlush(GDK_WINDOW_XDISPLAY(gw));
        }
    } else {
        gtk_window_deiconify(window);
        if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) {
            XMapWindow(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
            XFlush(GDK_WINDOW_XDISPLAY(gw));
        }
    }
}

// The bridge measurements (flood, round trips, idle) in the main scene, the
// protocol's own page as the landing page.
int runBridge(engine::Engine& e, app::DesktopHost& host, const app::Options& options, StartSteps& steps, double tLaunch,
              double tMain, double idleSeconds, double hiddenSeconds) {
    int status = 1;
    enum class Phase { Loading, Flood, RoundTrip, Done } phase = Phase::Loading;
    int count = 0, bad = 0, rt = 0;
    double floodCpu0 = 0, floodCpuMs = 0;
    double tTrigger = 0, tFirst = 0, tLast = 0, tSend = 0;
    std::vector<double> rtt;
    long hwmKb = 0;
    auto sendRoundTrip = [&] {
        tSend = monoUs();
        host.webViews().currentView()->evaluateJs("QuorvelBridge.send('rt:" + std::to_string(rt) + "')");
    };
    std::string want;
    host.webViews().setObservers(
        [&](const std::string& m) {
            const double t = monoUs();
            if (phase == Phase::Flood) {
                if (count == 0) tFirst = t;
                if (m != kMessage) ++bad;
                if (++count == kFloodCount) {
                    tLast = t;
                    floodCpuMs = threadCpuMs() - floodCpu0;
                    hwmKb = statusKb(getpid(), "VmHWM");
                    phase = Phase::RoundTrip;
                    want = "rt:0";
                    sendRoundTrip();
                }
            } else if (phase == Phase::RoundTrip && m == want) {
                rtt.push_back(t - tSend);
                if (++rt == kRoundTrips) {
                    phase = Phase::Done;
                } else {
                    want = "rt:" + std::to_string(rt);
                    sendRoundTrip();
                }
            }
        },
        [&](const std::string&) {
            if (phase != Phase::Loading) return;
            const double t = realUs();
            steps.mark("load");
            std::printf("variant=quorvel startup_ms=%.1f main_to_loaded_ms=%.1f%s",
                        tLaunch > 0 ? (t - tLaunch) / 1e3 : -1, (t - tMain) / 1e3, steps.line.c_str());
            phase = Phase::Flood;
            tTrigger = monoUs();
            floodCpu0 = threadCpuMs();
            host.webViews().currentView()->evaluateJs("flood(" + std::to_string(kFloodCount) + ")");
        });

    app::buildMainScene(e, {host.canvasScale(options)});
    steps.mark("scene");
    // The window runs the scene's first frame (the page's view is made and
    // the landing page asked for), then shows itself.
    host.show();
    steps.mark("show");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (phase != Phase::Done && std::chrono::steady_clock::now() < deadline && !host.window().closed()) {
        host.window().runFor(0.05);
    }
    if (phase == Phase::Done) {
        const double span = (tLast - tFirst) / 1e6;
        // Messages are handled in batches between frames, so first-to-last
        // handled understates the span; the trigger-to-last figure (the
        // same span the raw program prints as flood_trigger_to_last_ms)
        // is the fair throughput.
        std::printf(
            " flood_n=%d flood_bad=%d flood_msgs_per_s=%.0f flood_trigger_to_last_ms=%.1f"
            " flood_msgs_per_s_from_trigger=%.0f flood_ui_cpu_ms=%.1f ui_hwm_mib=%.1f",
            count, bad, (count - 1) / span, (tLast - tTrigger) / 1e3, count / ((tLast - tTrigger) / 1e6), floodCpuMs,
            hwmKb / 1024.0);
        std::printf(" rt_n=%zu rt_median_us=%.1f rt_p99_us=%.1f", rtt.size(), percentile(rtt, 0.5),
                    percentile(rtt, 0.99));
        std::fflush(stdout);
        // Idle: the landing page shown, nothing happening.
        const std::vector<int> web = webProcesses();
        double web0 = 0;
        for (int p : web) web0 += cpuSeconds(p);
        const IdleFigures shown = measureIdle(host.window(), idleSeconds);
        double web1 = 0;
        for (int p : web) web1 += cpuSeconds(p);
        std::printf(" idle_s=%.1f idle_fps=%.1f idle_cpu_pct=%.2f idle_web_cpu_pct=%.2f", shown.seconds, shown.fps,
                    shown.cpuPct, 100.0 * (web1 - web0) / shown.seconds);
        // The same, fully covered by another window, then minimised.
        if (hiddenSeconds > 0) {
            GtkWidget* cover = gtk_window_new(GTK_WINDOW_POPUP);
            gtk_window_move(GTK_WINDOW(cover), 0, 0);
            gtk_window_resize(GTK_WINDOW(cover), 4096, 4096);
            gtk_widget_show(cover);
            host.window().runFor(0.3);
            const IdleFigures covered = measureIdle(host.window(), hiddenSeconds);
            const bool coveredSeen = host.window().inBackground();
            gtk_widget_destroy(cover);
            host.window().runFor(0.3);
            minimise(host.window().window(), true);
            host.window().runFor(0.3);
            const IdleFigures minimised = measureIdle(host.window(), hiddenSeconds);
            const bool minimisedSeen = host.window().inBackground();
            minimise(host.window().window(), false);
            host.window().runFor(0.3);
            std::printf(
                " covered_fps=%.1f covered_cpu_pct=%.2f minimised_fps=%.1f minimised_cpu_pct=%.2f"
                " background_seen=%d%d",
                covered.fps, covered.cpuPct, minimised.fps, minimised.cpuPct, coveredSeen ? 1 : 0,
                minimisedSeen ? 1 : 0);
        }
        std::printf("\n");
        status = 0;
    } else {
        std::printf("\n");
        std::fprintf(stderr, "bench_desktop: timed out (flood %d, round trips %d)\n", count, rt);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const double tMain = realUs();
    StartSteps steps{tMain, {}};
    const char* t0 = std::getenv("BRIDGE_T0");
    const double tLaunch = t0 != nullptr ? std::atof(t0) * 1e6 : 0;
    if (tLaunch > 0) {
        // Launch to main: loading the program and its libraries.
        steps.last = tLaunch;
        steps.mark("exec");
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    double idleSeconds = 10;
    double hiddenSeconds = 5;
    bool audio = true;
    bool fullStart = false;
    std::string pageFile, pageQuery;
    double pageSeconds = 15;
    int width = 0, height = 0;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--idle") == 0 && more)
            idleSeconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--hidden") == 0 && more)
            hiddenSeconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--full-start") == 0)
            fullStart = true;
        else if (std::strcmp(argv[i], "--no-audio") == 0)
            audio = false;
        else if (std::strcmp(argv[i], "--page") == 0 && more)
            pageFile = argv[++i];
        else if (std::strcmp(argv[i], "--query") == 0 && more)
            pageQuery = argv[++i];
        else if (std::strcmp(argv[i], "--seconds") == 0 && more)
            pageSeconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--size") == 0 && more)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else {
            std::fprintf(stderr,
                         "usage: bench_desktop [--idle S] [--hidden S] [--full-start] [--no-audio]\n"
                         "       bench_desktop --page FILE [--query Q] [--size WxH] [--seconds S] [--no-audio]\n");
            return 2;
        }
    }
    if (!pageFile.empty()) {
        pageText = readFile(pageFile);
        if (pageText.empty()) {
            std::fprintf(stderr, "bench_desktop: cannot read the page %s\n", pageFile.c_str());
            return 2;
        }
        pageRedirect = "/bench/page.html" + (pageQuery.empty() ? std::string() : "?" + pageQuery);
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_desktop: no display; run it under xvfb-run -a\n");
        return 1;
    }
    steps.mark("gtk_init");

    // The landing page comes from a loopback server made with the HTTP
    // library WebKit has loaded anyway, so that the process measured holds
    // nothing the client itself would not. It runs on a thread of its own,
    // with its own main context: its listening socket and the web view's
    // kept-alive connection to it are then not polled by the UI thread the
    // benchmark measures (the raw program has no server at all, its page is
    // given as text). In page mode the landing address redirects to the
    // page, with its own query.
    PageServer server;
    const int port = server.start(pageFile.empty());
    if (port <= 0) return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    steps.mark("server");

    const auto dataDir = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()));
    int status = 1;
    {
        // --full-start: the client's own start also registers its single
        // instance on the session bus and opens the sandbox store.
        std::optional<app::SingleInstance> instance;
        if (fullStart) {
            instance.emplace(app::applicationIdFor(dataDir, engine::defaultDataDir()), [] {});
            steps.mark("instance");
        }
        engine::Engine e;
        e.log().setStderr(false);
        app::Options options;
        options.desktop.enabled = true;
        options.dataDir = dataDir;
        options.build.mainWebHost = base;
        options.build.gameHost = base;
        if (width > 0 && height > 0) {
            options.desktop.width = width;
            options.desktop.height = height;
        }
        app::configureEngine(e, options);
        steps.mark("engine");
        app::DesktopHost host(e, options, {base}, instance ? instance->application() : nullptr);
        steps.mark("host");
        if (fullStart) {
            app::installStore(e, options, app::makeDesktopPurchaseScreen(host.window()));
            steps.mark("store");
        }
        // Without audio the music player has nowhere to decode to: shows
        // what the music itself costs while idle.
        if (!audio) e.setAudioBackend(nullptr);

        if (!pageFile.empty()) {
            // The moments the page asks for, and when each began.
            std::vector<std::pair<std::string, double>> moments;
            std::unique_ptr<engine::Transfer> shopCall;
            platform::gtk::PurchaseDialog sheet(host.window().overlay());
            platform::gtk::PurchaseLayers layers(host.window().overlay());
            auto later = [](double seconds, std::function<void()> f) {
                g_timeout_add(
                    static_cast<guint>(seconds * 1000),
                    [](gpointer p) -> gboolean {
                        std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(p));
                        (*call)();
                        return G_SOURCE_REMOVE;
                    },
                    new std::function<void()>(std::move(f)));
            };
            host.webViews().setObservers(
                [&](const std::string& m) {
                    constexpr std::string_view kMoment = "bench_moment:";
                    if (m.compare(0, kMoment.size(), kMoment) != 0) return;
                    const std::string name = m.substr(kMoment.size());
                    moments.emplace_back(name, monoUs());
                    if (name == "shop") {
                        if (engine::TransferFactory* f = e.transferFactory())
                            shopCall = f->start({base + "/bench/page.html", std::nullopt, {}});
                    } else if (name == "alert") {
                        host.window().alerts().show("通信エラーが発生しました。", [] {});
                        later(0.75, [&host] { host.window().alerts().answer(); });
                    } else if (name == "sheet") {
                        sheet.show({"ポイント 100", "¥120", 100, 10}, [](bool) {});
                        later(0.75, [&sheet] { sheet.press(false); });
                    } else if (name == "overlay") {
                        layers.setBusy("通信中…");
                        later(0.75, [&layers] { layers.setBusy(""); });
                    }
                },
                nullptr);
            LoopBusy::install();
            app::buildMainScene(e, {host.canvasScale(options)});
            host.show();
            const double tShown = monoUs();
            const double cpu0 = threadCpuMs();
            const std::size_t turns0 = LoopBusy::stretches.size();
            const std::uint64_t frames0 = host.window().framesRun(), redraws0 = host.window().chromeRedraws();
            const double w0 = monoUs();
            host.window().runFor(pageSeconds);
            const double wall = (monoUs() - w0) / 1e3;
            const double cpu = threadCpuMs() - cpu0;
            const platform::webkitgtk::WebKitView* view = host.webViews().currentView();
            const char* title = view != nullptr ? webkit_web_view_get_title(view->widget()) : nullptr;
            std::printf(
                "variant=quorvel_page title=%s ui_cpu_pct=%.1f loop_turns=%zu engine_frames=%llu chrome_redraws=%llu",
                title != nullptr ? title : "", 100.0 * cpu / wall, LoopBusy::stretches.size() - turns0,
                static_cast<unsigned long long>(host.window().framesRun() - frames0),
                static_cast<unsigned long long>(host.window().chromeRedraws() - redraws0));
            if (!moments.empty()) {
                // The start's own long turns: from the window's show to the
                // first moment (the first page's load, the page's warm-up).
                std::vector<double> startTurns;
                for (const auto& [at, len] : LoopBusy::stretches)
                    if (at >= tShown && at < moments.front().second && len >= 8000) startTurns.push_back(len / 1e3);
                std::sort(startTurns.rbegin(), startTurns.rend());
                std::string start;
                for (double t : startTurns) start += (start.empty() ? "" : ",") + std::to_string(t).substr(0, 4);
                std::printf(" start_turns_over8_ms=%s", start.empty() ? "none" : start.c_str());
                std::string longest;
                for (std::size_t i = 0; i + 1 < moments.size(); ++i) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "%s%s:%.1f", longest.empty() ? "" : ",", moments[i].first.c_str(),
                                  LoopBusy::longest(moments[i].second, moments[i + 1].second));
                    longest += buf;
                }
                std::printf(" ui_longest_ms=%s shop_call=%s", longest.c_str(),
                            !shopCall                   ? "none"
                            : !shopCall->isDone()       ? "running"
                            : shopCall->error().empty() ? "ok"
                                                        : "failed");
            }
            std::printf("\n");
            host.webViews().setObservers(nullptr, nullptr);
            status = 0;
        } else {
            status = runBridge(e, host, options, steps, tLaunch, tMain, idleSeconds, hiddenSeconds);
        }
    }
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(dataDir, ec);
    return status;
}
