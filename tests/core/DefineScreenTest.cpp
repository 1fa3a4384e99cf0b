// The build's scene list and the screen aspect.
#include <gtest/gtest.h>

#include "core/Define.h"
#include "core/ScreenUtil.h"
#include "engine/Engine.h"

namespace {

// Checks that the build list holds a single scene whose name ends in Main, and that the aspect
// follows the current engine's screen size.
TEST(Define, BuildScenesHoldsTheMainSceneOnly) {
    ASSERT_EQ(Define::BUILD_SCENES.size(), 1u);
    EXPECT_FALSE(Define::BUILD_SCENES[0].empty());
    EXPECT_TRUE(Define::BUILD_SCENES[0].ends_with("Main"));
}

TEST(ScreenUtil, AspectIsWidthOverHeightAsAFloatingPointDivision) {
    engine::Engine e;
    struct Case {
        int width, height;
        float aspect;
    };
    for (const Case c :
         {Case{1080, 1920, 0.5625f}, Case{1920, 1080, 1920.0f / 1080.0f}, Case{750, 1334, 750.0f / 1334.0f}}) {
        e.app().screen = {c.width, c.height};
        // GetAspect takes no size and reads the one just set. 1080 by 1920 has to give 0.5625,
        // where an integer division would give 0.
        EXPECT_EQ(ScreenUtil::GetAspect(), c.aspect) << c.width << "x" << c.height;
    }
}

}  // namespace
