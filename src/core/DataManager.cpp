/*
 * When another holder is live, this one has itself destroyed and returns before it is kept across
 * loads or takes the adapter.
 */
#include "core/DataManager.h"

#include "engine/Engine.h"

void DataManager::Awake() {
    DataManager* live = Instance();
    if (live != nullptr && live != this) {
        engine::Engine::current().scene().destroy(*this);
        return;
    }
    engine::Engine::current().scene().markSurvivesSceneLoad(sceneObject());
    if (auto* offer = getComponent<BillingAdapterOffer>()) primeManager = offer->OfferedAdapter();
}
