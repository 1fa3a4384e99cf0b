#include "engine/Component.h"

#include "engine/Engine.h"

namespace engine {

Transform& Component::transform() const { return owner_->transform(); }
const std::string& Component::objectName() const { return owner_->name(); }

bool Component::isActiveAndEnabled() const {
    return enabled_ && !destroyPending_ && owner_->activeInHierarchy();
}

RoutineId Component::startRoutine(Routine r) {
    Engine& e = Engine::current();
    return e.routines().start(this, std::move(r), e.clock().frameCount());
}

void Component::stopRoutine(RoutineId id) { Engine::current().routines().stop(id); }
void Component::stopAllRoutines() { Engine::current().routines().stopAll(this); }

}  // namespace engine
