// A writer killed at random moments while saving batches: every batch it saw
// committed is in the file afterwards, and no batch is there in part.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "platform/sqlite/SqliteSettingsBackend.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

// One batch: entries that belong together, all derived from its sequence
// number, plus a log entry per batch so that every committed batch can be
// looked for afterwards.
void stageBatch(engine::Settings& s, std::int32_t seq) {
    s.setInt("batch.seq", seq);
    s.setString("batch.receipt", "receipt-" + std::to_string(seq) + std::string(200, 'r'));
    s.setString("batch.signature", "signature-" + std::to_string(seq));
    s.setFloat("batch.half", static_cast<float>(seq) * 0.5f);
    s.setInt("log." + std::to_string(seq), seq);
}

// The child: saves batches until killed, reporting each sequence number on
// `fd` only after save() has returned.
[[noreturn]] void writeBatchesUntilKilled(const std::filesystem::path& file, int fd) {
    auto s = platform::sqlite::openSettingsStore(file);
    std::int32_t seq = s->getInt("batch.seq");
    for (int i = 0; i < 1'000'000; ++i) {
        stageBatch(*s, ++seq);
        if (!s->save()) _exit(3);
        if (write(fd, &seq, sizeof seq) != static_cast<ssize_t>(sizeof seq)) _exit(4);
    }
    _exit(0);
}

std::int32_t lastReported(const std::string& reports, std::int32_t previous) {
    std::int32_t seq = 0;
    std::int32_t last = previous;
    for (std::size_t at = 0; at + sizeof seq <= reports.size(); at += sizeof seq) {
        std::memcpy(&seq, reports.data() + at, sizeof seq);
        EXPECT_EQ(seq, last + 1) << "reports out of order";
        last = seq;
    }
    return last;
}

TEST(SettingsCrashSafety, KilledWriterLeavesEveryCommittedBatchWholeAndNoPartOfAnother) {
    testsupport::TempDir dir;
    const auto file = dir / "settings.db";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> killAfterMicros(0, 40'000);

    std::int32_t reported = 0;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::Process writer;
        ASSERT_TRUE(
            writer.fork([&]() -> int { writeBatchesUntilKilled(file, STDOUT_FILENO); }, testsupport::Sink::pipe()));
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicros(rng)));
        const int status = writer.kill();
        ASSERT_EQ(status, 128 + SIGKILL) << "the writer ended by itself with status " << status;
        reported = lastReported(writer.readAll(), reported);

        auto s = platform::sqlite::openSettingsStore(file);
        ASSERT_EQ(s->backend().location(), file.string());
        const std::int32_t seq = s->getInt("batch.seq");
        // A batch may have committed after its last report, not before.
        ASSERT_GE(seq, reported);
        if (seq > 0) {
            EXPECT_EQ(s->getString("batch.receipt"), "receipt-" + std::to_string(seq) + std::string(200, 'r'));
            EXPECT_EQ(s->getString("batch.signature"), "signature-" + std::to_string(seq));
            EXPECT_EQ(s->getFloat("batch.half"), static_cast<float>(seq) * 0.5f);
        }
        for (std::int32_t n = 1; n <= seq; ++n) {
            ASSERT_EQ(s->getInt("log." + std::to_string(n), -1), n) << "batch " << n << " is missing";
        }
        EXPECT_FALSE(s->hasKey("log." + std::to_string(seq + 1)));
        EXPECT_EQ(s->entries().size(), static_cast<std::size_t>(seq) + (seq > 0 ? 4 : 0));
        // The next writer continues from what is actually stored.
        reported = seq;
    }
    RecordProperty("batches", reported);
    EXPECT_GT(reported, 0) << "no batch was committed in " << kRounds << " rounds";
}

}  // namespace
