// The headless client: runs the main scene without a window.
#include <cstdio>

#include "app/common/MainScene.h"
#include "engine/HeadlessHost.h"

int main() {
    engine::Engine e;
    app::buildMainScene(e);
    engine::HeadlessHost host(e);
    host.runFor(2.0, engine::Pacing::Real);
    std::printf("ran %llu frames, %zu scene objects\n", static_cast<unsigned long long>(e.clock().frameCount()),
                e.scene().objectCount());
    return 0;
}
