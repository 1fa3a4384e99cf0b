// The listener list and its rule for changes during a notification.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Listeners.h"
#include "engine/Log.h"

namespace {

using Calls = std::vector<std::string>;

TEST(Listeners, ChangesDuringANotificationFollowOneRule) {
    engine::Listeners<int> list;
    Calls calls;
    int second = 0;
    int self = 0;
    list.add([&](int n) {
        calls.push_back("first " + std::to_string(n));
        if (n == 1) {
            // Added now: called from the next notification on. Many, so the
            // list's storage moves while this listener still runs.
            for (int i = 0; i < 50; ++i) list.add([&](int m) { calls.push_back("late " + std::to_string(m)); });
            list.remove(second);  // not called any more, not even in this notification
        }
    });
    second = list.add([&](int) { calls.push_back("second"); });
    self = list.add([&](int n) {
        calls.push_back("self " + std::to_string(n));
        list.remove(self);  // removes itself while it runs
    });
    list.notify(1);
    EXPECT_EQ(calls, (Calls{"first 1", "self 1"}));
    calls.clear();
    list.notify(2);
    ASSERT_EQ(calls.size(), 51u);
    EXPECT_EQ(calls.front(), "first 2");
    EXPECT_EQ(calls.back(), "late 2");
    EXPECT_EQ(list.size(), 51u);
}

TEST(Listeners, NestedNotificationsAndRemovalOfAllWhileRunning) {
    engine::Listeners<> list;
    Calls calls;
    int depth = 0;
    list.add([&] {
        calls.push_back("outer " + std::to_string(depth));
        if (depth++ == 0) list.notify();  // the same list, from inside
    });
    list.add([&] {
        calls.push_back("clear");
        list.clear();
    });
    list.add([&] { calls.push_back("never"); });
    list.notify();
    EXPECT_EQ(calls, (Calls{"outer 0", "outer 1", "clear"}));
    EXPECT_TRUE(list.empty());
}

TEST(Listeners, AContainedNotificationLogsTheFailureAndGoesOn) {
    engine::Engine e;
    e.log().setStderr(false);
    engine::LogCapture cap;
    engine::Listeners<> list;
    Calls calls;
    list.add([] { throw std::runtime_error("no"); }, "first");
    list.add([] { throw std::runtime_error("again"); });
    list.add([&] { calls.push_back("third"); });
    list.notifyContained("end listener");
    EXPECT_EQ(calls, (Calls{"third"}));
    EXPECT_EQ(cap.errors(), (Calls{"end listener 'first' failed: no", "end listener failed: again"}));
    // Without containment the exception ends the notification, and the list
    // is still usable afterwards.
    EXPECT_THROW(list.notify(), std::runtime_error);
    EXPECT_EQ(list.size(), 3u);
}

}  // namespace
