// One live instance per type: Instance() lookups, the "is nothing" line, and
// the state holder that removes a second copy of itself.
#include <gtest/gtest.h>

#include "core/DataManager.h"
#include "core/QuorvelSingleton.h"
#include "engine/Engine.h"
#include "shop/PrimeManager.h"

// Checks that Instance() looks up a live component in the current engine's scene and never makes
// one, and that DataManager keeps a single copy of itself across scene loads. This probe is a bare
// singleton type, so the lookup rules are tested apart from DataManager's own start-up; its value
// tells two probes apart.
class SingletonProbe : public QuorvelSingleton<SingletonProbe> {
public:
    int value = 0;
};

namespace {

using engine::LogCapture;

// googletest builds a new fixture for each test, so each starts with its own engine and scene, and
// no instance is left over from the test before.
class SingletonTest : public ::testing::Test {
protected:
    // The tests provoke error lines on purpose; they are read through LogCapture, not from the
    // terminal.
    SingletonTest() { e.log().setStderr(false); }
    engine::Engine e;
    engine::Scene& scene() { return e.scene(); }
};

TEST_F(SingletonTest, NoInstanceGivesNothingAndTheErrorLineOnEveryAccess) {
    LogCapture log;
    EXPECT_EQ(SingletonProbe::Instance(), nullptr);
    EXPECT_EQ(SingletonProbe::Instance(), nullptr);
    // The type's name is joined to "is nothing" without a space, and a failed lookup is reported
    // again each time: two calls, two lines.
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"SingletonProbeis nothing", "SingletonProbeis nothing"}));

    // Instance() never creates one.
    EXPECT_EQ(scene().componentCount(), 0u);
    // Without this the two probe lines would still be in the list compared below.
    log.clear();
    EXPECT_EQ(DataManager::Instance(), nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"DataManageris nothing"});
}

TEST_F(SingletonTest, InactiveObjectsAreNotFound) {
    engine::SceneObject& obj = scene().createObject("Probe");
    obj.addComponent<SingletonProbe>();
    // The component still exists; its object being inactive is enough to hide it.
    obj.setActive(false);
    LogCapture log;
    EXPECT_EQ(SingletonProbe::Instance(), nullptr);
    EXPECT_EQ(log.errors().size(), 1u);
}

TEST_F(SingletonTest, DestroyedInstanceIsReplacedByTheNextActiveOne) {
    auto& first = scene().createObject("First").addComponent<SingletonProbe>();
    auto& second = scene().createObject("Second").addComponent<SingletonProbe>();
    first.value = 1;
    second.value = 2;
    LogCapture log;
    EXPECT_EQ(SingletonProbe::Instance(), &first);

    // This destroys the whole object, while the later destroy(second) removes just the component;
    // the lookup must cope with both.
    scene().destroy(first.sceneObject());
    e.runFrame();
    SingletonProbe* now = SingletonProbe::Instance();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->value, 2);

    scene().destroy(second);
    e.runFrame();
    EXPECT_EQ(SingletonProbe::Instance(), nullptr);
    // One line for three lookups: passing from the first probe to the second logged nothing.
    EXPECT_EQ(log.errors(), std::vector<std::string>{"SingletonProbeis nothing"});

    // A new one made later is found again.
    auto& third = scene().createObject("Third").addComponent<SingletonProbe>();
    EXPECT_EQ(SingletonProbe::Instance(), &third);
}

TEST_F(SingletonTest, FirstDataManagerTakesTheAdapterAndSurvivesSceneLoads) {
    LogCapture log;
    engine::SceneObject& holder = scene().createObject("DataManager");
    auto& adapter = holder.addComponent<PrimeAndroidManager>();
    auto& dm = holder.addComponent<DataManager>();
    // The streamed message is evaluated only on failure, so errors()[0] is not read when the list
    // is empty.
    EXPECT_TRUE(log.errors().empty()) << log.errors()[0];
    EXPECT_EQ(DataManager::Instance(), &dm);
    // No frame has run yet, so the link to the adapter on the same object does not wait for one.
    EXPECT_EQ(dm.primeManager.get(), &adapter);
    EXPECT_FALSE(dm.isLoading);
    EXPECT_FALSE(dm.isPurchase);
    EXPECT_FALSE(dm.shop_data.has_value());
    EXPECT_FALSE(dm.service_point.has_value());
    EXPECT_FALSE(dm.receiptData.has_value());
    EXPECT_TRUE(dm.session_id.empty());

    scene().createObject("Other");
    // Loading drops "Other" but keeps the holder, at the same address and with its DataManager.
    scene().load([](engine::Scene& s) { s.createObject("NextScene"); });
    EXPECT_EQ(scene().find("Other"), nullptr);
    EXPECT_EQ(scene().find("DataManager"), &holder);
    EXPECT_EQ(DataManager::Instance(), &dm);
}

TEST_F(SingletonTest, SecondDataManagerRemovesOnlyItsOwnComponent) {
    engine::SceneObject& holder = scene().createObject("DataManager");
    holder.addComponent<PrimeAndroidManager>();
    auto& first = holder.addComponent<DataManager>();
    first.session_id = "session";

    engine::SceneObject& other = scene().createObject("Copy");
    auto& otherAdapter = other.addComponent<PrimeAndroidManager>();
    other.addComponent<DataManager>();
    // Gone for every lookup at once, and from the object at the frame's end.
    EXPECT_EQ(other.getComponent<DataManager>(), nullptr);
    e.runFrame();
    // What remains is the adapter: the second DataManager took away itself, not its neighbour or
    // its object.
    EXPECT_EQ(other.components().size(), 1u);
    EXPECT_EQ(scene().find("Copy"), &other);
    EXPECT_EQ(other.getComponent<PrimeAndroidManager>(), &otherAdapter);

    EXPECT_EQ(DataManager::Instance(), &first);
    EXPECT_EQ(first.session_id, "session");
    EXPECT_EQ(first.primeManager.get(), holder.getComponent<PrimeAndroidManager>());

    // The copy's object was not marked to survive.
    scene().load([](engine::Scene&) {});
    EXPECT_EQ(scene().find("Copy"), nullptr);
    EXPECT_EQ(scene().find("DataManager"), &holder);
}

}  // namespace
