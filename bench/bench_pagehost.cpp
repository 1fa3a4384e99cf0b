// The page host and the main scene:
//   - page message dispatch over a realistic mix of the 24 keys;
//   - one idle frame of the full main scene, with heap allocations counted;
//   - 10,000 page loads and 10,000 menu hide/show pairs, with the live scene
//     objects and the process's resident memory before and after.
//   build/release/bench/bench_pagehost
// The program replaces operator new and delete to count allocations; g++
// cannot see that they match once inlined into library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "app/common/HeadlessClient.h"
#include "app/common/MainScene.h"
#include "engine/Engine.h"
#include "pagehost/WebViewManager.h"

// Every heap allocation of the program goes through here and is counted.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Drops addresses instead of recording them, so a long run stays flat.
class DroppingUrlOpener : public engine::UrlOpener {
public:
    bool open(const std::string&, std::string&) override { return true; }
};

// The client's main scene on the headless web view, started. No audio
// backend: sound sources keep their state and nothing records every effect.
struct Client {
    engine::Engine e;
    Client() {
        e.log().setStderr(false);
        e.app().setUrlOpener(std::make_unique<DroppingUrlOpener>());
        app::installHeadlessBackends(e);
        e.setAudioBackend(nullptr);
        app::buildMainScene(e, {1.5f});
        e.runFrame();
        e.runFrame();
    }
    WebViewManager& host() { return *WebViewManager::Instance(); }
};

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A page's messages in the proportions a game session sends them: status
// texts and numbers on every page, names escaped, groups in big numbers,
// the chrome and music now and then, links and purchases rarely.
std::vector<std::string> messageMix() {
    std::vector<std::string> page = {
        "sess:0f3a9c2e7b1d4a60",
        "url:http://127.0.0.1:8181/menu.php?sess=0f3a9c2e7b1d4a60",
        "menu:on",
        "gold:1,234,567",
        "service_p:12,345",
        "name:%E5%8B%87%E8%80%85%E3%82%A2%E3%83%AC%E3%83%B3",
        "job:%E9%A8%8E%E5%A3%AB",
        "lv:87",
        "life:12,340",
        "maxlife:15,000",
        "mana:845",
        "maxmana:1,200",
        "reqexp:1,250,000",
        "nextex:312,500",
        "footer_news:%E3%82%A4%E3%83%99%E3%83%B3%E3%83%88%E9%96%8B%E5%82%AC%E4%B8%AD+100%25",
        "bgm:3",
        "se:2",
        "p_tracker:17",
        "button_highlight:2",
        "footer_news:Guild+war+tonight",
        "bgm:4",
        "life:12,100",
        "gold:1,234,890",
        "not_a_key:ignored",
    };
    // Rare ones, once per several pages.
    std::vector<std::string> mix;
    for (int i = 0; i < 4; ++i) mix.insert(mix.end(), page.begin(), page.end());
    mix.push_back("webv_uid:WV:0000000123");
    mix.push_back("product_id:");
    mix.push_back("menu:off");
    mix.push_back("support_mail:");
    mix.push_back("gp_review:");
    mix.push_back("open_browser:http://127.0.0.1:8180/news.php");
    mix.push_back("life:abc");  // a bad value: one error line
    return mix;
}

void BM_PageMessageDispatch(benchmark::State& state) {
    Client c;
    const auto mix = messageMix();
    WebViewManager& host = c.host();
    std::size_t i = 0;
    const std::uint64_t allocBefore = g_allocations.load();
    for (auto _ : state) {
        host.OnPageMessage(mix[i]);
        if (++i == mix.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(g_allocations.load() - allocBefore) /
                                                      static_cast<double>(state.iterations()));
    state.counters["kinds"] = static_cast<double>(mix.size());
}
BENCHMARK(BM_PageMessageDispatch);

void BM_IdleFrameOfMainScene(benchmark::State& state) {
    Client c;
    // Warm up: the chrome has copied the status once, caches are filled.
    for (int i = 0; i < 10; ++i) c.e.runFrame();
    const std::uint64_t allocBefore = g_allocations.load();
    for (auto _ : state) c.e.runFrame();
    const double allocs = static_cast<double>(g_allocations.load() - allocBefore);
    state.counters["allocs/frame"] = allocs / static_cast<double>(state.iterations());
    state.counters["objects"] = static_cast<double>(c.e.scene().objectCount());
    state.counters["components"] = static_cast<double>(c.e.scene().componentCount());
}
BENCHMARK(BM_IdleFrameOfMainScene)->Unit(benchmark::kMicrosecond);

// Runs `step` 10,000 times (one frame after each), twice; reports objects and
// resident memory after the first and the second 10,000, which stay equal
// when nothing leaks.
template <class Step>
void flatRun(benchmark::State& state, Step step) {
    Client c;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            step(c);
            c.e.runFrame();
        }
        const auto objects1 = c.e.scene().objectCount();
        const long rss1 = residentKiB();
        for (int i = 0; i < 10000; ++i) {
            step(c);
            c.e.runFrame();
        }
        state.counters["objects_after_10k"] = static_cast<double>(objects1);
        state.counters["objects_after_20k"] = static_cast<double>(c.e.scene().objectCount());
        state.counters["rss_KiB_after_10k"] = static_cast<double>(rss1);
        state.counters["rss_KiB_after_20k"] = static_cast<double>(residentKiB());
    }
}

void BM_10kPageLoads(benchmark::State& state) {
    const char* pages[] = {"mypage", "field", "char_status", "guild", "shop", "other"};
    int n = 0;
    flatRun(state, [&](Client& c) { c.host().WebViewLoad(pages[n++ % 6]); });
}
BENCHMARK(BM_10kPageLoads)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_10kMenuHideShowPairs(benchmark::State& state) {
    flatRun(state, [](Client& c) {
        c.host().OnPageMessage("menu:off");
        c.host().OnPageMessage("menu:on");
    });
}
BENCHMARK(BM_10kMenuHideShowPairs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
