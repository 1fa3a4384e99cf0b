// Placement adjustments of QuorvelTransform.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "kit/QuorvelTransform.h"

namespace {

using engine::Quat;
using engine::Vec3;

void expectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// q and -q describe the same rotation, so the dot product may be 1 or -1; its absolute value is
// compared.
void expectSameRotation(const Quat& a, const Quat& b) { EXPECT_NEAR(std::abs(glm::dot(a, b)), 1.0f, 1e-5f); }

struct TransformOpsTest : ::testing::Test {
    engine::Engine e;
    // Initialised after e, which creates the object that carries the component.
    QuorvelKit::QuorvelTransform& ops = e.scene().createObject("Kit").addComponent<QuorvelKit::QuorvelTransform>();
    // A parent away from the origin, turned and scaled, with one child.
    engine::SceneObject& parent = e.scene().createObject("Parent");
    engine::SceneObject& child = e.scene().createObject("Child", &parent);
    TransformOpsTest() {
        // The offset, quarter turn and double scale make the child's local and world values
        // differ, so an operation working in the wrong space gives other numbers.
        parent.transform().setLocalPosition({100, 0, 0});
        parent.transform().setLocalEulerAngles({0, 90, 0});
        parent.transform().setLocalScale({2, 2, 2});
    }
};

}  // namespace

TEST_F(TransformOpsTest, SetScalingLeavesZ) {
    child.transform().setLocalScale({2, 3, 4});
    // x goes from 2 to 1 and y from 3 to 1.5, so the factor multiplies the present scale instead
    // of replacing it.
    ops.SetScaling(child, 0.5f);
    EXPECT_EQ(child.transform().localScale(), Vec3(1, 1.5f, 4));
}

TEST_F(TransformOpsTest, SetTransformCopiesWorldPositionIntoLocalOrWorld) {
    engine::SceneObject& source = e.scene().createObject("Source");
    source.transform().setLocalPosition({5, 6, 7});
    source.transform().setLocalEulerAngles({0, 0, 30});
    source.transform().setLocalScale({3, 3, 1});

    // With true, the source's world numbers are written as the child's local position, so the
    // child does not land on the source: its parent still shifts, turns and scales them. The
    // rotation is matched in the world all the same.
    ops.SetTransform(child, source.transform(), true);
    expectNear(child.transform().localPosition(), {5, 6, 7});
    expectSameRotation(child.transform().rotation(), source.transform().rotation());
    EXPECT_EQ(child.transform().localScale(), Vec3(3, 3, 1));

    // With false, the same numbers become the world position, whatever the parent's placement.
    ops.SetTransform(child, source.transform(), false);
    expectNear(child.transform().position(), {5, 6, 7});
}

TEST_F(TransformOpsTest, AddPositionMovesOneAxisInTheGivenSpace) {
    child.transform().setLocalPosition({1, 2, 3});
    ops.AddPositionY(child, 10, true);
    EXPECT_EQ(child.transform().localPosition(), Vec3(1, 12, 3));

    // Both moves below are measured from this one position, so the second check also shows that
    // the x move of 4 survives the z move.
    const Vec3 world = child.transform().position();
    ops.AddPositionX(child, 4, false);
    expectNear(child.transform().position(), world + Vec3(4, 0, 0));
    ops.AddPositionZ(child, -4, false);
    expectNear(child.transform().position(), world + Vec3(4, 0, -4));
}

TEST_F(TransformOpsTest, RotationsRelativeWorldAndReset) {
    child.transform().setLocalEulerAngles({0, 0, 10});
    const Quat before = child.transform().localRotation();
    ops.AddRotateX(child, 90);
    // The added turn stands on the right of the product, so it goes about the object's own x axis,
    // already tilted by 10 degrees. On the left it would go about the parent's axis.
    expectSameRotation(child.transform().localRotation(), before * engine::quatFromEuler({90, 0, 0}));

    // The angles are world angles: under a parent turned by 90 about y, a world turn of 45 is a
    // local turn of -45.
    ops.SetRotation(child, 0, 45, 0);
    expectSameRotation(child.transform().rotation(), engine::quatFromEuler({0, 45, 0}));

    ops.ResetRotation(child);
    expectSameRotation(child.transform().rotation(), parent.transform().rotation());
    expectSameRotation(child.transform().localRotation(), Quat(1, 0, 0, 0));
    // At the root the parent is the scene, which is not turned.
    ops.AddRotateZ(parent, 33);
    // Clears the fixture's turn of 90 about y together with the 33 added just above.
    ops.ResetRotation(parent);
    expectSameRotation(parent.transform().rotation(), Quat(1, 0, 0, 0));
}

TEST_F(TransformOpsTest, FindChildTransformLooksAtDirectChildrenOnly) {
    e.scene().createObject("Grandchild", &child);
    EXPECT_EQ(ops.FindChildTransform(parent, "Child"), &child);
    EXPECT_EQ(ops.FindChildTransform(parent, "Grandchild"), nullptr);
    // The name must match in case as well.
    EXPECT_EQ(ops.FindChildTransform(parent, "child"), nullptr);
}
