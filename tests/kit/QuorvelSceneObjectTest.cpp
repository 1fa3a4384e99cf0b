// Creating child objects from templates, and re-parenting that keeps the
// local numbers.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "kit/QuorvelSceneObject.h"

namespace {

using engine::Engine;
using engine::Vec3;

// The using-declaration makes CreateSceneObject callable from the tests, which reach it through a
// Maker component attached to an object in the scene.
class Maker : public QuorvelKit::QuorvelSceneObject {
public:
    using QuorvelSceneObject::CreateSceneObject;
};

class Marker : public engine::Component {};

// Position, rotation and scale all differ from the neutral 0, 0 and 1, so a result shows which
// stored values were kept and which were replaced.
engine::Template storedPose() {
    engine::Template t;
    t.name = "PurchaseAction";
    t.position = {7, 8, 9};
    t.rotation = engine::quatFromEuler({0, 0, 45});
    t.scale = {3, 3, 3};
    // The build step leaves a Marker behind; finding it on a created object shows that the step
    // ran for that object.
    t.build = [](engine::SceneObject& o) { o.addComponent<Marker>(); };
    return t;
}

void expectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

struct Fixture : ::testing::Test {
    // The engine has to be declared first: members are initialised in this order, and parent and
    // maker are made from it.
    Engine e;
    engine::SceneObject& parent = e.scene().createObject("Parent");
    Maker& maker = parent.addComponent<Maker>();
    Fixture() { e.resources().registerTemplate("Templates/Action/PurchaseAction", storedPose()); }
};

TEST_F(Fixture, UnderAParentAtLocalOriginUnitScaleWithTheStoredWorldRotation) {
    // Moving and turning the parent separates local from world values. With the parent at 30
    // degrees and the child at 45 in the world, the child's local turn is 15, so a rotation copied
    // as local would end at 75.
    parent.transform().setLocalPosition({100, 0, 0});
    parent.transform().setLocalEulerAngles({0, 0, 30});
    engine::SceneObject* c = maker.CreateSceneObject("Templates/Action/PurchaseAction", &parent);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name(), "PurchaseAction");
    EXPECT_EQ(c->parent(), &parent);
    expectNear(c->transform().localPosition(), {0, 0, 0});
    expectNear(c->transform().localScale(), {1, 1, 1});
    // A quaternion and its negative are the same rotation, hence the absolute value of the dot
    // product.
    EXPECT_NEAR(std::abs(glm::dot(c->transform().rotation(), engine::quatFromEuler({0, 0, 45}))), 1.0f, 1e-5f);
    EXPECT_NE(c->getComponent<Marker>(), nullptr);
}

TEST_F(Fixture, WithoutAParentTheStoredPoseStaysAtTheRoot) {
    engine::SceneObject* c = maker.CreateSceneObject("Templates/Action/PurchaseAction", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->parent(), nullptr);
    expectNear(c->transform().position(), {7, 8, 9});
    expectNear(c->transform().localScale(), {3, 3, 3});
}

TEST_F(Fixture, AMissingTemplateGivesNothingAndCreatesNothing) {
    const auto before = e.scene().objectCount();
    EXPECT_EQ(maker.CreateSceneObject("Templates/Action/Nothing", &parent), nullptr);
    EXPECT_EQ(maker.CreateSceneObject("Images/icon_mypage_on", &parent), nullptr) << "a sprite is not a template";
    EXPECT_EQ(e.scene().objectCount(), before);
}

TEST_F(Fixture, SetParentKeepsTheLocalNumbersUnderTheNewParent) {
    parent.transform().setLocalPosition({100, 0, 0});
    engine::SceneObject& o = e.scene().createObject("O");
    o.transform().setLocalPosition({5, 0, 0});
    // Keeping the local 5 moves the object in the world from 5 to 100 + 5 = 105; keeping its world
    // place would have given a local x of -95.
    maker.SetParent(o, parent);
    expectNear(o.transform().localPosition(), {5, 0, 0});
    expectNear(o.transform().position(), {105, 0, 0});
}

}  // namespace
