// Buy calls of the sandbox shop server: real TLS, the store signature check
// and one durable SQLite transaction per credit. The server's threads are
// pinned to one core; the clients run on the others, so the figure is what
// one core of the server manages.
//
//   BuyKeepAlive          buy over kept-alive TLS connections (threads: 1
//                         shows the latency of one call, 4 saturate the core)
//   BuyNewConnection      a TLS handshake for every buy
//   BuyHandlerOnly        the call without HTTP or TLS: signature check,
//                         purchase record, the credit transaction
//
// Every iteration registers a new purchase (its own payload from check_buy,
// signed beforehand with the sandbox store's key), so each is a real credit.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SandboxServer.h"
#include "ShopApi.h"
#include "StoreSignature.h"

namespace {

using sandbox::SandboxServer;

struct Ready {
    std::string payload, data, signature;
};

// The server on its own core (the last one this process may use), in a
// temporary data folder so credits are durable commits as in use.
class PinnedServer {
public:
    PinnedServer()
        : dir_(std::filesystem::temp_directory_path() / ("quorvel-bench-shop-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir_);
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        int last = -1;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) last = c;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(last, &one);
        // Threads inherit the creating thread's cores: the server's are made
        // while the main thread is on the one core, the clients' after.
        sched_setaffinity(0, sizeof one, &one);
        sandbox::ServerOptions options;
        options.main_port = options.game_port = options.shop_port = 0;
        options.data_dir = dir_;
        options.log_requests = false;
        options.log_sink = [](const std::string&) {};
        server_ = std::make_unique<SandboxServer>(options);
        server_->start();
        cpu_set_t rest = all;
        if (CPU_COUNT(&all) > 1) CPU_CLR(last, &rest);
        sched_setaffinity(0, sizeof rest, &rest);
        core_ = last;
    }
    ~PinnedServer() {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    SandboxServer& server() { return *server_; }
    int core() const { return core_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<SandboxServer> server_;
    int core_ = -1;
};

PinnedServer& pinned() {
    static PinnedServer s;
    return s;
}

const sandbox::StoreSigner& signer() {
    static const sandbox::StoreSigner s(sandbox::defaultMaterialDir() / "store" / "store-private-key.pem");
    return s;
}

std::unique_ptr<httplib::SSLClient> client() {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", pinned().server().shopPort());
    c->set_ca_cert_path(pinned().server().caFile().c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);  // as the client's transfers do
    return c;
}

std::string newSession() {
    httplib::Client main(pinned().server().sites().main);
    auto res = main.Get("/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=WV:init");
    return res ? res->body.substr(res->body.find("sess:") + 5, 32) : std::string();
}

// `count` purchases, each with its own payload, signed.
std::vector<Ready> prepare(httplib::SSLClient& c, const std::string& session, std::size_t count) {
    static std::atomic<long> tokens{0};
    std::vector<Ready> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto res = c.Post("/app/shop.php?action=check_buy", {{"session_id", session}},
                          httplib::Params{{"product_id", "quorvel.sp.100"}, {"client_timestamp", "0"}});
        if (!res) return {};
        Ready r;
        r.payload = nlohmann::json::parse(res->body)["receipt_data"]["payload"];
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        r.data = nlohmann::json{{"orderId", "SBX.bench"},
                                {"packageName", "org.quorvel.client"},
                                {"productId", "quorvel.sp.100"},
                                {"purchaseTime", now},
                                {"purchaseState", 0},
                                {"developerPayload", r.payload},
                                {"purchaseToken", "bench-" + std::to_string(tokens++)}}
                     .dump();
        r.signature = signer().sign(r.data);
        out.push_back(std::move(r));
    }
    return out;
}

httplib::Params buyForm(const Ready& r) {
    return {{"product_id", "quorvel.sp.100"}, {"payload", r.payload}, {"signed_data", r.data},
            {"signature", r.signature},       {"receipt", ""},        {"client_timestamp", "0"}};
}

bool accepted(const httplib::Result& res) {
    return res && res->status == 200 && res->body.find("\"error_code\":0") != std::string::npos;
}

void run(benchmark::State& state, bool keep_alive) {
    auto c = client();
    const std::string session = newSession();
    const auto ready = prepare(*c, session, static_cast<std::size_t>(state.max_iterations));
    if (ready.size() != static_cast<std::size_t>(state.max_iterations)) {
        state.SkipWithError("check_buy failed");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        if (!keep_alive) c = client();
        if (!accepted(c->Post("/app/shop.php?action=buy", {{"session_id", session}}, buyForm(ready[i++])))) {
            state.SkipWithError("buy refused");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["server_core"] = benchmark::Counter(pinned().core(), benchmark::Counter::kAvgThreads);
}

void BuyKeepAlive(benchmark::State& state) { run(state, true); }
void BuyNewConnection(benchmark::State& state) { run(state, false); }

// The same work without HTTP and TLS, on the benchmark's thread.
void BuyHandlerOnly(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvel-bench-shop-api-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        sandbox::UserStore store(dir / "sandbox.db");
        const auto catalogue = sandbox::Catalogue::load(sandbox::defaultMaterialDir() / "products.json");
        const auto key = sandbox::StoreKey::fromFile(sandbox::defaultMaterialDir() / "store" / "store-public-key.txt");
        sandbox::ShopApi api(store, catalogue, key, std::chrono::hours(1));
        const auto user = store.createUser(sandbox::User{});
        const std::string session = store.openSession(user.id);
        std::vector<sandbox::ShopForm> forms;
        for (long i = 0; i < state.max_iterations; ++i) {
            const auto receipt = nlohmann::json::parse(
                api.answer(sandbox::ShopCall::CheckBuy, session, {{"product_id", "quorvel.sp.100"}})
                    .json)["receipt_data"];
            const std::string payload = receipt["payload"];
            const std::string data = nlohmann::json{{"productId", "quorvel.sp.100"},
                                                    {"purchaseTime", 1},
                                                    {"purchaseState", 0},
                                                    {"developerPayload", payload},
                                                    {"purchaseToken", "api-" + std::to_string(i)}}
                                         .dump();
            forms.push_back(
                {{"product_id", "quorvel.sp.100"}, {"signed_data", data}, {"signature", signer().sign(data)}});
        }
        std::size_t i = 0;
        for (auto _ : state) {
            if (!api.answer(sandbox::ShopCall::Buy, session, forms[i++]).credited) {
                state.SkipWithError("buy refused");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BuyKeepAlive)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BuyKeepAlive)->Iterations(500)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BuyNewConnection)->Iterations(500)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BuyHandlerOnly)->Iterations(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
