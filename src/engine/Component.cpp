/*
 * Answers a component's questions about itself through its owner, and passes its routines to the
 * current engine's scheduler with the component as their key. The owner must be set before the
 * name, transform or active state is asked for.
 */
#include "engine/Component.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "engine/Engine.h"

namespace engine {

Transform& Component::transform() const { return owner_->transform(); }
const std::string& Component::objectName() const { return owner_->name(); }

std::string Component::typeName() const {
    // Dereferencing this gives the dynamic class, since the type is polymorphic.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // The demangled text is malloc'ed, hence std::free; if demangling fails, the raw name is
    // returned.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

std::string Component::describeHook(std::string_view hook) const {
    return std::string(hook) + " of " + typeName() + " on '" + objectName() + "'";
}

bool Component::isActiveAndEnabled() const { return enabled_ && !destroyPending_ && owner_->activeInHierarchy(); }

RoutineId Component::startRoutine(Routine r) {
    Engine& e = Engine::current();
    return e.routines().start(this, std::move(r), e.clock().frameCount());
}

void Component::stopRoutine(RoutineId id) { Engine::current().routines().stop(id); }
void Component::stopAllRoutines() { Engine::current().routines().stopAll(this); }

}  // namespace engine
