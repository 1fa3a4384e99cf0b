// The HTTP kit's own cost per request against a plain libcurl easy request
// to the same loopback server.
//
//   PlainCurlEasy   one reused easy handle, curl_easy_perform (blocks in poll)
//   TransferFacility the multi-interface facility alone, polled back to back
//   WWWClient       a shop-style form POST through WWWClient, engine frames
//                   run back to back (virtual clock) until the callback; the
//                   watch's prescribed extra frame and the client's removal
//                   frame are included and counted ("frames" per request)
//
// All three send the same form body and headers; the server answers a short
// JSON text over keep-alive connections.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "net/WWWClient.h"
#include "platform/curl/CurlTransferFactory.h"

namespace {

constexpr const char* kBody = "product_id=gem_100&client_timestamp=0";
constexpr const char* kReply = R"({"error_code":0,"receipt_data":{"product_id":"gem_100","payload":"p"}})";

class Server {
public:
    Server() {
        server_.Post(
            ".*", [](const httplib::Request&, httplib::Response& res) { res.set_content(kReply, "application/json"); });
        server_.set_keep_alive_max_count(1000000);
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/app/shop.php?action=check_buy"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

Server& server() {
    static Server s;
    return s;
}

const engine::HeaderMap& commonHeaders() {
    static const engine::HeaderMap h{{"terminal_type", "ios"},
                                     {"app_version", "1.0.0"},
                                     {"os_version", ""},
                                     {"device_model", ""},
                                     {"Content-Type", "application/x-www-form-urlencoded"}};
    return h;
}

size_t discard(char*, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(size * n, ' ');
    return size * n;
}

void PlainCurlEasy(benchmark::State& state) {
    const std::string url = server().url();
    CURL* e = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : commonHeaders()) {
        headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    std::string body;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, kBody);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
}

void TransferFacility(benchmark::State& state) {
    const std::string url = server().url();
    platform::curl::CurlTransferFactory f;
    const std::string b(kBody);
    std::int64_t polls = 0;
    for (auto _ : state) {
        auto t = f.start({url, engine::Bytes(b.begin(), b.end()), commonHeaders()});
        while (!t->isDone()) {
            f.poll();
            ++polls;
        }
        if (!t->error().empty()) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(t->text());
    }
    state.counters["polls"] = benchmark::Counter(static_cast<double>(polls), benchmark::Counter::kAvgIterations);
}

struct Done : WWWKit::WWWCallback {
    bool done = false;
    bool ok = false;
    std::string error;
    void OnSuccess(const std::string&) override { done = ok = true; }
    void OnFailed(const std::string& r) override {
        done = true;
        error = r;
    }
    void OnTimeout(const std::string&) override { done = true; }
};

void WWWClient(benchmark::State& state) {
    const std::string url = server().url();
    engine::Engine e;
    e.log().setStderr(false);
    // Frames run back to back; keep the frame clock far from the timeout.
    e.clock().setVirtualStep(1e-6);
    e.setTransferFactory(std::make_unique<platform::curl::CurlTransferFactory>());
    e.scene().createObject("DataManager").addComponent<DataManager>();
    auto& obj = e.scene().createObject("ShopCall");
    std::int64_t frames = 0;
    for (auto _ : state) {
        Done cb;
        auto& www = obj.addComponent<WWWKit::WWWClient>();
        www.AddData("product_id", "gem_100");
        www.Execute(url, 10, nullptr, &cb);
        while (!cb.done) {
            e.runFrame();
            ++frames;
        }
        if (!cb.ok) {
            state.SkipWithError(("request failed: " + cb.error).c_str());
            break;
        }
    }
    e.runFrame();
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(PlainCurlEasy)->UseRealTime();
BENCHMARK(TransferFacility)->UseRealTime();
BENCHMARK(WWWClient)->UseRealTime();

BENCHMARK_MAIN();
