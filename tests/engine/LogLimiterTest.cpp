// The limiter of repeated error lines: one line per key a second, the count of
// what it held back on the next one, and a table that cannot grow without end.
#include <gtest/gtest.h>

#include "engine/LogLimiter.h"

namespace {

TEST(LogLimiter, OneLinePerKeyEachIntervalWithTheHeldBackCount) {
    engine::LogLimiter limiter(1.0);
    EXPECT_EQ(limiter.pass("http://a", "dropped", 10.0), "dropped");
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(limiter.pass("http://a", "dropped", 10.0 + i * 0.0009));
    // Another origin has its own allowance.
    EXPECT_EQ(limiter.pass("http://b", "dropped b", 10.5), "dropped b");
    EXPECT_EQ(limiter.pass("http://a", "dropped", 11.0),
              "dropped (1000 more like it held back since the last such line)");
    EXPECT_FALSE(limiter.pass("http://a", "dropped", 11.5));
    EXPECT_EQ(limiter.pass("http://a", "dropped", 13.0), "dropped (1 more like it held back since the last such line)");
    EXPECT_EQ(limiter.pass("http://a", "dropped", 20.0), "dropped");
}

TEST(LogLimiter, ManyKeysAtOnceAreCappedAndQuietKeysForgotten) {
    engine::LogLimiter limiter(1.0);
    int passed = 0;
    for (int i = 0; i < 10000; ++i) passed += limiter.pass("http://o" + std::to_string(i), "x", 0.0) ? 1 : 0;
    EXPECT_EQ(passed, 256);
    // A second later the quiet keys make room again.
    EXPECT_TRUE(limiter.pass("http://new", "x", 1.0));
}

}  // namespace
