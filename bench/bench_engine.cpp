// Engine frame cost: one frame of 1,000 active components whose per-frame
// step does nothing.
//   build/release/bench/bench_engine
#include <benchmark/benchmark.h>

#include "engine/Engine.h"

namespace {

class Idle : public engine::Component {
protected:
    void Update() override { benchmark::ClobberMemory(); }
};

void BM_FrameWith1000IdleComponents(benchmark::State& state) {
    engine::Engine e;
    e.log().setStderr(false);
    // A realistic shape: 100 objects under 10 parents, 10 components each.
    for (int p = 0; p < 10; ++p) {
        auto& parent = e.scene().createObject("P" + std::to_string(p));
        for (int o = 0; o < 10; ++o) {
            auto& obj = e.scene().createObject("O" + std::to_string(o), &parent);
            for (int c = 0; c < 10; ++c) obj.addComponent<Idle>();
        }
    }
    e.runFrame();  // starts them
    for (auto _ : state) e.runFrame();
    state.counters["components"] = static_cast<double>(e.scene().componentCount());
}
BENCHMARK(BM_FrameWith1000IdleComponents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
