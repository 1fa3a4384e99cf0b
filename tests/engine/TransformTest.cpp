// Transforms: local and world pose, Euler angles, re-parenting.
#include <gtest/gtest.h>

#include "engine/Engine.h"

namespace {

using engine::Engine;
using engine::Vec3;

// Sets poses on small object trees and checks the numbers that come back, comparing vectors part
// by part within a tolerance because the rotations go through floating-point trigonometry. Local
// values are relative to the parent; world values combine the parent's scale, rotation and
// translation, and setting a world value works that chain backwards.
void expectNear(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Transform, WorldPoseComposesParentTranslationRotationAndScale) {
    Engine e;
    auto& p = e.scene().createObject("P");
    auto& c = e.scene().createObject("C", &p);
    p.transform().setLocalPosition({10, 0, 0});
    p.transform().setLocalEulerAngles({0, 0, 90});
    p.transform().setLocalScale({2, 2, 2});
    c.transform().setLocalPosition({1, 0, 0});
    // Scale first, then rotate, then translate: (1, 0, 0) becomes (2, 0, 0), a quarter turn about
    // z makes it (0, 2, 0), and the parent's position adds 10 to x.
    expectNear(c.transform().position(), {10, 2, 0});
    c.transform().setPosition({10, 0, 4});
    // The way back: (10, 0, 4) less the parent's position is (0, 0, 4), the turn about z leaves it
    // as it is, and dividing by the scale gives 2.
    expectNear(c.transform().localPosition(), {0, 0, 2});
    expectNear(c.transform().lossyScale(), {2, 2, 2});
}

TEST(Transform, EulerAnglesRoundTripInDegrees) {
    const Vec3 cases[] = {{0, 0, 0}, {30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {10, 20, 30}, {350, 100, 5}};
    for (const Vec3& d : cases) {
        const engine::Quat q = engine::quatFromEuler(d);
        const engine::Quat back = engine::quatFromEuler(engine::eulerFromQuat(q));
        // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1.
        // The angles themselves are not compared, since different triples can describe one
        // rotation.
        EXPECT_NEAR(std::abs(glm::dot(q, back)), 1.0f, 1e-5f) << d.x << "," << d.y << "," << d.z;
    }
    expectNear(engine::eulerFromQuat(engine::quatFromEuler({0, 90, 0})), {0, 90, 0});
}

TEST(Transform, UpAxisFollowsRotation) {
    Engine e;
    auto& o = e.scene().createObject("O");
    o.transform().setEulerAngles({0, 0, 90});
    expectNear(o.transform().up(), {-1, 0, 0});
    o.transform().translate({0, 1000, 0});
    // The move follows the object's own axes: 1000 along its up axis, which now points to -x. The
    // tolerance is wider because rounding error grows with the distance.
    expectNear(o.transform().position(), {-1000, 0, 0}, 1e-2f);
}

TEST(Transform, ReparentingKeepsTheWorldPose) {
    Engine e;
    auto& p = e.scene().createObject("P");
    p.transform().setLocalPosition({100, 0, 0});
    p.transform().setLocalEulerAngles({0, 0, 90});
    p.transform().setLocalScale({2, 2, 2});
    auto& c = e.scene().createObject("C");
    c.transform().setLocalPosition({5, 1, 0});
    c.transform().setLocalEulerAngles({0, 30, 0});
    const auto worldRot = c.transform().rotation();

    c.transform().setParent(&p.transform());
    EXPECT_EQ(c.parent(), &p);
    // The world position holds because the local one was recomputed, to (0.5, 47.5, 0): doubled it
    // is (1, 95, 0), turned (-95, 1, 0), and moved by 100 it is (5, 1, 0) again.
    expectNear(c.transform().position(), {5, 1, 0});
    EXPECT_NEAR(std::abs(glm::dot(c.transform().rotation(), worldRot)), 1.0f, 1e-5f);
    expectNear(c.transform().lossyScale(), {1, 1, 1});

    c.transform().setParent(nullptr);
    EXPECT_EQ(c.parent(), nullptr);
    expectNear(c.transform().localPosition(), {5, 1, 0});
    EXPECT_EQ(e.scene().roots().size(), 2u);
}

TEST(Transform, ReparentingUnderADescendantIsRefused) {
    Engine e;
    auto& a = e.scene().createObject("A");
    auto& b = e.scene().createObject("B", &a);
    // Accepting this would make each object the other's ancestor, a loop without a root. The call
    // leaves both parents as they were.
    a.transform().setParent(&b.transform());
    EXPECT_EQ(a.parent(), nullptr);
    EXPECT_EQ(b.parent(), &a);
}

TEST(Transform, FindsADirectChildByName) {
    Engine e;
    auto& a = e.scene().createObject("A");
    auto& b = e.scene().createObject("B", &a);
    e.scene().createObject("Deep", &b);
    EXPECT_EQ(a.transform().find("B"), &b.transform());
    // "Deep" is a grandchild of A, and the search goes no further than direct children.
    EXPECT_EQ(a.transform().find("Deep"), nullptr);
}

}  // namespace
