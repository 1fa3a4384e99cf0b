// A signed purchase in the sandbox store, from "purchase" to "purchase
// succeeded" (goal: under 5 ms, one durable commit).
//   build/release/bench/bench_store
//
// - StorePurchase: purchaseProduct(), then the engine's event delivery until
//   the listener has "purchase succeeded": building the purchase JSON, the
//   RSA/SHA-1 signature, the durable insert (WAL, synchronous=FULL, on a
//   fresh folder under the temporary folder: TMPDIR decides the file
//   system), the automatic verification with the public key, and the two
//   events. Each purchase's consume runs outside the timed part, so every
//   iteration buys a product that is not owned. "commits/purchase" counts the
//   transactions SQLite committed for the purchase (its commit hook).
// - Sign and Verify: the signature's share of it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/Engine.h"
#include "platform/sandbox_store/PurchaseSigning.h"
#include "platform/sandbox_store/SandboxFiles.h"
#include "platform/sandbox_store/SandboxStore.h"

namespace {

namespace store = platform::sandbox_store;

std::string publicKey() {
    std::string key;
    std::ifstream(store::sandboxFile({}, "store/store-public-key.txt")) >> key;
    return key;
}

struct Listener : engine::StoreListener {
    int succeeded = 0, consumed = 0, failed = 0;
    void billingSupported() override {}
    void billingNotSupported(const std::string&) override { ++failed; }
    void queryInventorySucceeded(const std::vector<engine::StorePurchase>&,
                                 const std::vector<engine::StoreProduct>&) override {}
    void queryInventoryFailed(const std::string&) override { ++failed; }
    void purchaseCompleteAwaitingVerification(const std::string&, const std::string&) override {}
    void purchaseSucceeded(const engine::StorePurchase&) override { ++succeeded; }
    void purchaseFailed(const std::string&, int) override { ++failed; }
    void consumePurchaseSucceeded(const engine::StorePurchase&) override { ++consumed; }
    void consumePurchaseFailed(const std::string&) override { ++failed; }
};

void StorePurchase(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-store-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::filesystem::path dir = pattern;
    {
        engine::Engine e;
        e.log().setStderr(false);
        store::SandboxStore s(e, {dir, store::sandboxFile({}, "store/store-private-key.pem"),
                                  store::sandboxFile({}, "products.json"), "com.example.quorvel"});
        Listener l;
        s.setListener(&l);
        s.init(publicKey());
        s.setAutoVerifySignatures(true);
        e.dispatchEvents();
        std::uint64_t commits = 0;
        for (auto _ : state) {
            const std::uint64_t before = s.commits();
            const int want = l.succeeded + 1;
            const auto start = std::chrono::steady_clock::now();
            s.purchaseProduct("quorvel.sp.100", "bench-payload-0123456789abcdef");
            while (l.succeeded < want && l.failed == 0) e.dispatchEvents();
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            commits += s.commits() - before;
            s.consumeProduct("quorvel.sp.100");
            e.dispatchEvents();
            if (l.failed != 0) {
                state.SkipWithError("the store refused a purchase or consume");
                break;
            }
        }
        state.counters["commits/purchase"] =
            benchmark::Counter(static_cast<double>(commits), benchmark::Counter::kAvgIterations);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(StorePurchase)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string kData =
    R"({"orderId":"SBX.1234-5678-9012-34567","packageName":"com.example.quorvel","productId":"quorvel.sp.100",)"
    R"("purchaseTime":1766534400000,"purchaseState":0,"developerPayload":"bench-payload",)"
    R"("purchaseToken":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})";

void Sign(benchmark::State& state) {
    std::string error;
    auto signer = store::PurchaseSigner::fromPemFile(store::sandboxFile({}, "store/store-private-key.pem"), error);
    if (!signer) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(signer->sign(kData));
}
BENCHMARK(Sign)->Unit(benchmark::kMicrosecond);

void Verify(benchmark::State& state) {
    std::string error;
    auto signer = store::PurchaseSigner::fromPemFile(store::sandboxFile({}, "store/store-private-key.pem"), error);
    auto verifier = store::SignatureVerifier::fromBase64(publicKey(), error);
    if (!signer || !verifier) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string sig = signer->sign(kData);
    for (auto _ : state) benchmark::DoNotOptimize(verifier->verify(kData, sig));
}
BENCHMARK(Verify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
