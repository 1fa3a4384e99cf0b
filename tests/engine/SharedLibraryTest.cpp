#include "engine/SharedLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// What a failure says names what was missing, and a library that opened
// still binds what it has after a miss.
TEST(SharedLibrary, BindsWhatTheLibraryHasAndNamesWhatFailed) {
    engine::SharedLibrary libc("libc.so.6");
    ASSERT_TRUE(libc.isOpen()) << libc.error();
    EXPECT_TRUE(libc.error().empty());

    pid_t (*ownPid)() = nullptr;
    ASSERT_TRUE(libc.bind("getpid", ownPid));
    EXPECT_EQ(ownPid(), getpid());

    void (*missing)() = nullptr;
    EXPECT_FALSE(libc.bind("quorvel_no_such_function", missing));
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(libc.error().find("quorvel_no_such_function"), std::string::npos) << libc.error();
    // The first failure is the one kept; later binds still work.
    void (*alsoMissing)() = nullptr;
    EXPECT_FALSE(libc.bind("quorvel_another_missing_one", alsoMissing));
    EXPECT_EQ(libc.error().find("quorvel_another_missing_one"), std::string::npos) << libc.error();
    ASSERT_TRUE(libc.bind("getpid", ownPid));

    engine::SharedLibrary absent("libquorvel-not-installed.so.9");
    EXPECT_FALSE(absent.isOpen());
    EXPECT_NE(absent.error().find("libquorvel-not-installed.so.9"), std::string::npos) << absent.error();
    EXPECT_FALSE(absent.bind("getpid", ownPid));
    EXPECT_EQ(ownPid, nullptr);
}

}  // namespace
