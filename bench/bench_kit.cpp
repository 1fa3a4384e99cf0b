// Costs of the utility kit's per-frame and debugging work:
// - a frame with the status monitor (measure, rebuild its text, lay out the overlay);
// - a frame with 100 tweens running;
// - a dump of a shop record; Base64 of a 392-character store key back to text.
//   build/release/bench/bench_kit
#include <benchmark/benchmark.h>

#include <string>

#include "engine/Engine.h"
#include "kit/ConvertUtil.h"
#include "kit/DebugUtil.h"
#include "kit/QuorvelSceneObject.h"
#include "kit/StatusMonitor.h"
#include "shop/ShopRecords.h"

namespace {

class Mover : public QuorvelKit::QuorvelSceneObject {
public:
    using QuorvelSceneObject::SetMoveTo;
};

void BM_FrameWithStatusMonitor(benchmark::State& state) {
    engine::Engine e;
    e.log().setStderr(false);
    e.scene().createObject("Monitor").addComponent<QuorvelKit::StatusMonitor>();
    e.runFrame();
    for (auto _ : state) e.runFrame();
}
BENCHMARK(BM_FrameWithStatusMonitor)->Unit(benchmark::kMicrosecond);

void BM_FrameWith100Tweens(benchmark::State& state) {
    engine::Engine e;
    e.log().setStderr(false);
    Mover& mover = e.scene().createObject("Mover").addComponent<Mover>();
    std::vector<engine::SceneObject*> boxes;
    for (int i = 0; i < 100; ++i) boxes.push_back(&e.scene().createObject("Box" + std::to_string(i)));
    // Tweens long enough to run through the whole measurement.
    for (auto* b : boxes) mover.SetMoveTo(*b, 100, 100, 1e9f, engine::EaseType::cubicInOut);
    e.runFrame();
    for (auto _ : state) e.runFrame();
    if (boxes[0]->getComponent<engine::TweenRunner>() == nullptr) state.SkipWithError("a tween ended early");
}
BENCHMARK(BM_FrameWith100Tweens)->Unit(benchmark::kMicrosecond);

void BM_VarDumpShopData(benchmark::State& state) {
    ShopData d;
    d.product_id = "jp.example.gem_1200";
    d.num = 1200;
    d.price = 9800;
    d.bonus = 200;
    for (auto _ : state) benchmark::DoNotOptimize(QuorvelKit::DebugUtil::var_dump(d));
}
BENCHMARK(BM_VarDumpShopData);

void BM_FromBase64StoreKey(benchmark::State& state) {
    const std::string key = QuorvelKit::ConvertUtil::ToBase64(std::string(294, 'k'));  // 392 characters
    for (auto _ : state) benchmark::DoNotOptimize(QuorvelKit::ConvertUtil::FromBase64(key));
}
BENCHMARK(BM_FromBase64StoreKey);

}  // namespace

BENCHMARK_MAIN();
