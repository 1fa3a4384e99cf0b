#include "app/common/MainScene.h"

#include "core/DataManager.h"
#include "shop/PrimeManager.h"
#include "shop/RootAction.h"

namespace app {

void buildMainScene(engine::Engine& e) {
    engine::Scene& scene = e.scene();
    // The adapter first: the state holder takes it from its object when created.
    engine::SceneObject& data = scene.createObject("DataManager");
    data.addComponent<PrimeAndroidManager>();
    data.addComponent<DataManager>();

    engine::SceneObject& root = scene.createObject("Root");
    root.addComponent<RootAction>();
}

}  // namespace app
