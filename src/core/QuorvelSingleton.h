// Gives a component type one well-known live instance, reached through
// Instance(). The cached instance is a weak handle: once the engine destroys
// it, the next Instance() searches the scene again.
#pragma once

#include <string>

#include "engine/Engine.h"
#include "engine/Handle.h"
#include "engine/Log.h"
#include "engine/TypeName.h"
#include "kit/QuorvelSceneObject.h"

template <class T>
class QuorvelSingleton : public QuorvelKit::QuorvelSceneObject {
public:
    // The live instance of T, or null with the error line "<T>is nothing".
    // Never creates an instance.
    static T* Instance() {
        if (T* live = instance.get()) return live;
        instance = engine::Engine::current().scene().findObjectOfType<T>();
        if (!instance) engine::logError(std::string(engine::typeName<T>()) + "is nothing");
        return instance.get();
    }

private:
    static inline engine::Handle<T> instance;
};
