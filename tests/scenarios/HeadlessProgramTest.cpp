// The headless client program with a scenario: its exit codes, its error
// line for a bad scenario, and the trace file it writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wordexp.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"

namespace {

namespace fs = std::filesystem;

// The program sits beside the tests in the build tree: <build>/src/app.
fs::path program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src/app/quorvel-headless";
}

struct Outcome {
    int exitCode = -1;
    int signal = 0;   // the signal that ended it, if one did
    std::string out;  // stdout and stderr together
};

// Runs the program with `args` split into words as a shell would split them
// (quotes kept together), without a shell, and waits for it to end.
Outcome run(const std::string& args) {
    Outcome r;
    wordexp_t words{};
    if (wordexp(args.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) != 0) {
        r.out = "cannot split the arguments: " + args;
        return r;
    }
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), words.we_wordv, words.we_wordv + words.we_wordc);
    wordfree(&words);
    testsupport::Process p;
    if (!p.start(argv, testsupport::Sink::pipe(), testsupport::Sink::sameAsStdout(), &r.out)) return r;
    r.out = p.readAll();
    const int status = p.wait(120);
    if (status >= 128) {
        r.signal = status - 128;
    } else {
        r.exitCode = status;
    }
    return r;
}

class HeadlessProgram : public ::testing::Test {
protected:
    HeadlessProgram() : dir(fs::temp_directory_path() / ("quorvel-program-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
    }
    ~HeadlessProgram() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return dir / name;
    }
    std::string common() { return "--quiet --data-dir " + (dir / "data").string(); }
    fs::path dir;
};

TEST_F(HeadlessProgram, BadScenarioLineNamesFileAndLineAndFails) {
    ASSERT_TRUE(fs::exists(program())) << program();
    const fs::path bad = write("bad.scn", "message sess:a\nframes two\n");
    const Outcome r = run("--scenario " + bad.string() + " " + common());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find(bad.string() + ":2: frame count must be a whole number"), std::string::npos) << r.out;

    const fs::path stuck = write("stuck.scn", "frames 1\nclick Nowhere\n");
    const Outcome s = run("--scenario " + stuck.string() + " " + common());
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_NE(s.out.find(stuck.string() + ":2: no active object named \"Nowhere\""), std::string::npos) << s.out;
}

TEST_F(HeadlessProgram, ScenarioRunWritesItsTraceAndSummary) {
    const fs::path scn = write("ok.scn", "message sess:k\nframes 1\nclick ShopButton\nmessage bgm:2\n");
    const fs::path trace = dir / "trace.jsonl";
    const Outcome r = run("--scenario " + scn.string() + " --trace " + trace.string() + " " + common());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("full trace: " + trace.string()), std::string::npos) << r.out;
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    // The last message was still queued when the steps ended: it got its frame.
    EXPECT_NE(text.str().find("\"page_load\",\"url\":\"http://127.0.0.1:8180/shop_linklist.php?sess=<1 bytes>\""),
              std::string::npos);
    EXPECT_NE(text.str().find("\"clip\":\"bgm2\""), std::string::npos);
}

// The session key shows in no address the client records: not in the
// trace's opened address nor in the summary's "opened" line.
TEST_F(HeadlessProgram, OpenedAddressesShowTheSessionKeyOnlyByItsSize) {
    const std::string key = "0f3a9c2e7b1d4a60";
    const fs::path scn = write("open.scn", "message sess:" + key +
                                               "\nframes 1\nmessage open_browser:https://example.org/help?sess=" + key +
                                               "\nmessage open_browser:https://example.org/u/" + key + "\n");
    const fs::path trace = dir / "trace.jsonl";
    const Outcome r = run("--scenario " + scn.string() + " --trace " + trace.string() + " " + common());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("opened https://example.org/help?sess=<16 bytes>\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("opened https://example.org/u/<16 bytes>\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(key), std::string::npos) << r.out;
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"url_opened\",\"url\":\"https://example.org/help?sess=<16 bytes>\""),
              std::string::npos);
    EXPECT_EQ(text.str().find(key), std::string::npos);
}

// A trace that cannot be written (/dev/full fails every write, for root too)
// is said so once, and the run fails instead of pointing to a "full trace".
TEST_F(HeadlessProgram, TraceThatCannotBeWrittenFailsTheRunWithOneLine) {
    const fs::path scn = write("ok.scn", "message sess:k\nframes 3\nclick ShopButton\nframes 3\n");
    const Outcome r = run("--scenario " + scn.string() + " --trace /dev/full --data-dir " + (dir / "data").string());
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("full trace:"), std::string::npos) << r.out;
    const std::string line = "trace: cannot write to /dev/full (No space left on device); the trace is cut at frame ";
    const std::size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("trace: cannot write", at + 1), std::string::npos) << r.out;
}

// A crash at a named moment: the run ends with SIGKILL right after the
// second trace line holding both texts, and that line is the trace's last.
TEST_F(HeadlessProgram, KillAfterEndsTheRunWithSigkillRightAfterTheNamedTraceLine) {
    const fs::path scn = write("kill.scn",
                               "message sess:k\nframes 1\nclick ShopButton\nframes 1\nclick QuestButton\nframes 5\n"
                               "click GuildButton\nframes 5\n");
    const fs::path trace = dir / "trace.jsonl";
    const Outcome r = run("--scenario " + scn.string() + " --trace " + trace.string() + " " + common() +
                          " --kill-after '\"event\":\"page_load\"' --kill-after 'sess=<1 bytes>' --kill-after-count 2");
    EXPECT_EQ(r.signal, SIGKILL) << r.out;
    EXPECT_EQ(r.out.find("full trace:"), std::string::npos) << r.out;
    std::ifstream in(trace);
    std::string line, last;
    int loads = 0;
    while (std::getline(in, line)) {
        last = line;
        if (line.find("\"page_load\"") != std::string::npos) ++loads;
    }
    EXPECT_EQ(loads, 3);  // the landing page, the shop page, the quest page
    EXPECT_NE(last.find("\"url\":\"http://127.0.0.1:8181/mv.php?sess=<1 bytes>\""), std::string::npos) << last;
}

TEST_F(HeadlessProgram, APurchaseTheStoreOwnsOutlivesTheRunUnlessTheStoreIsElsewhere) {
    const fs::path own = write("own.scn", "store own quorvel.sp.100 first\n");
    const fs::path look = write("look.scn", "snapshot\n");
    EXPECT_EQ(run("--scenario " + own.string() + " " + common()).exitCode, 0);
    Outcome r = run("--scenario " + look.string() + " " + common());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\"product_id\":\"quorvel.sp.100\""), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "data" / "store" / "store.db"));

    r = run("--scenario " + look.string() + " " + common() + " --store-dir " + (dir / "other").string());
    EXPECT_EQ(r.out.find("quorvel.sp.100"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "other" / "store.db"));
}

// Under a file-size limit (ulimit -f 16) a file the client grows past it
// fails to be written, as on a full disk: the run goes on with its settings
// in memory and one line saying so, instead of ending by SIGXFSZ.
TEST_F(HeadlessProgram, AFileSizeLimitKeepsTheSettingsInMemoryWithOneLine) {
    // The limit is set here and inherited by the program run meanwhile; this
    // process writes no file while it holds.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limit{std::min<rlim_t>(16 * 1024, before.rlim_max), before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Outcome r = run("--frames 3 --data-dir " + (dir / "data").string());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("ran 3 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("settings: memory"), std::string::npos) << r.out;
    std::size_t lines = 0;
    for (std::size_t at = r.out.find("settings are kept in memory only"); at != std::string::npos;
         at = r.out.find("settings are kept in memory only", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << r.out;
    EXPECT_NE(r.out.find("(File too large)"), std::string::npos) << r.out;
}

// The lines of the start (here: a settings file that is a FIFO) reach the
// trace too, so --quiet hides them from neither the trace nor the report.
TEST_F(HeadlessProgram, StartUpErrorLinesAreInTheTrace) {
    fs::create_directories(dir / "data");
    ASSERT_EQ(mkfifo((dir / "data" / "settings.db").c_str(), 0644), 0);
    const fs::path trace = dir / "trace.jsonl";
    const Outcome r = run("--frames 2 " + common() + " --trace " + trace.string());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::ifstream in(trace);
    std::string line, found;
    while (std::getline(in, line))
        if (line.find(R"("event":"log")") != std::string::npos && line.find("is a FIFO") != std::string::npos)
            found = line;
    EXPECT_NE(found.find(R"("level":"error")"), std::string::npos) << r.out;
}

}  // namespace
