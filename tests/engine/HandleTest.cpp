// Weak handles to engine objects.
#include <gtest/gtest.h>

#include "engine/Engine.h"

namespace {

using engine::Engine;

TEST(Handles, ReadEmptyOnceTheTargetIsDestroyedEvenAcrossEngines) {
    // Declared outside the block so that it outlives the engine. The engine's end destroys the
    // object, and the handle must notice without an engine to ask.
    engine::Handle<engine::SceneObject> outlives;
    {
        Engine e;
        auto& o = e.scene().createObject("O");
        outlives = &o;
        engine::Handle<engine::SceneObject> copy = outlives;
        EXPECT_EQ(copy.get(), &o);
        EXPECT_TRUE(copy == outlives);
    }
    EXPECT_FALSE(outlives);
    EXPECT_EQ(outlives.get(), nullptr);
}

}  // namespace
