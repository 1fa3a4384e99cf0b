// A process holding the store is killed (SIGKILL) at random moments while it
// buys and consumes: every purchase it was told is owned stays owned until
// its consume was asked for, every purchase it was told is consumed stays
// consumed, and every purchase left owned is whole and verifies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "StoreFixture.h"
#include "platform/sandbox_store/PurchaseSigning.h"

extern char** environ;

namespace {

using namespace platform::sandbox_store;

// Starts the holder with its stdout on a pipe; returns the read end.
pid_t startHolder(const std::filesystem::path& dir, int& readFd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string exe = QUORVEL_STORE_HOLDER;
    std::string arg = dir.string();
    char* argv[] = {exe.data(), arg.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    readFd = fds[0];
    return pid;
}

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

TEST(StoreCrashSafety, AKilledHolderLosesNoChargedPurchaseAndRevivesNoConsumedOne) {
    testsupport::TempDir temp;
    const auto dir = temp / "store";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> killAfterMicros(2'000, 60'000);

    std::string error;
    auto verifier = SignatureVerifier::fromBase64(storetest::sandboxPublicKey(), error);
    ASSERT_TRUE(verifier) << error;

    // Each token's last reported step, across every run.
    std::map<std::string, std::string> last;
    std::size_t purchasesSeen = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fd = -1;
        const pid_t pid = startHolder(dir, fd);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicros(rng)));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the holder ended by itself with status " << status;

        std::istringstream lines(readAll(fd));
        std::string step, token;
        while (lines >> step >> token) {
            if (step == "owned" && !last.contains(token)) ++purchasesSeen;
            last[token] = step;
        }

        auto db = StoreDatabase::open(dir, error);
        ASSERT_TRUE(db) << error;
        std::vector<engine::StorePurchase> owned;
        ASSERT_TRUE(db->owned(owned, error)) << error;
        ASSERT_LE(owned.size(), 1u);
        std::set<std::string> ownedTokens;
        for (const auto& p : owned) {
            ownedTokens.insert(p.purchaseToken);
            EXPECT_TRUE(verifier->verify(p.originalJson, p.signature)) << "a purchase left whole";
            EXPECT_NE(p.originalJson.find(p.purchaseToken), std::string::npos);
        }
        for (const auto& [t, s] : last) {
            if (s == "owned") {
                EXPECT_TRUE(ownedTokens.contains(t)) << "an owned purchase was lost: " << t;
            } else if (s == "consumed") {
                EXPECT_FALSE(ownedTokens.contains(t)) << "a consumed purchase came back: " << t;
            }
        }
    }
    // The kills must have come while the holder was at work.
    EXPECT_GT(purchasesSeen, 0u);
}

}  // namespace
