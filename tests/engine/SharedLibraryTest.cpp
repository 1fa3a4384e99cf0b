#include "engine/SharedLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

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

namespace {

struct Table {
    pid_t (*ownPid)() = nullptr;
};

int binds = 0;

bool bindFromLibc(Table& t, std::string& why) {
    ++binds;
    static engine::SharedLibrary libc("libc.so.6");
    if (!libc.bind("getpid", t.ownPid)) why = libc.error();
    return t.ownPid != nullptr;
}

bool bindNothing(Table&, std::string& why) {
    ++binds;
    why = "the library is not installed";
    return false;
}

// The table is filled once however many ask, a preload among them, and a
// failure gives the same reason to every later caller.
TEST(LibraryFunctions, BindsOnceForEveryCallerAndKeepsTheReasonOfAFailure) {
    binds = 0;
    {
        engine::LibraryFunctions<Table> table(bindFromLibc);
        table.preload();
        table.preload();
        std::thread other([&] { EXPECT_NE(table.get(), nullptr); });
        const Table* t = table.get();
        other.join();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->ownPid(), getpid());
    }  // the preload thread is joined here
    EXPECT_EQ(binds, 1);

    binds = 0;
    engine::LibraryFunctions<Table> missing(bindNothing);
    for (int i = 0; i < 3; ++i) {
        std::string why;
        EXPECT_EQ(missing.get(&why), nullptr);
        EXPECT_EQ(why, "the library is not installed");
    }
    EXPECT_EQ(binds, 1);
}

}  // namespace
