// The quorvel-sandbox program as other tools start it: its first line, its
// signals, its exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using ::testing::HasSubstr;

// The program with its stdout and stderr on pipes.
class Program : public testsupport::Process {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), QUORVEL_SANDBOX_EXE);
        start(args, testsupport::Sink::pipe(), testsupport::Sink::pipe());
    }
    // The exit code, or -1 when the process is still running after 10 s.
    int waitExit() { return wait(10); }
};

TEST(SandboxProgram, PrintsItsHostsServesAndStopsOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Program program({"--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"});
        ASSERT_TRUE(program.started());
        const std::string line = program.readLine();
        std::smatch m;
        ASSERT_TRUE(
            std::regex_match(line, m,
                             std::regex(R"(sandbox: main=(http://127\.0\.0\.1:(\d+)) game=(http://127\.0\.0\.1:(\d+)))"
                                        R"( shop=(https://127\.0\.0\.1:(\d+)) ca=(/\S+/ca\.pem))")))
            << line;
        const std::filesystem::path ca = m[7].str();
        EXPECT_TRUE(std::filesystem::exists(ca));
        {
            httplib::SSLClient shop("127.0.0.1", std::stoi(m[6].str()));
            shop.set_ca_cert_path(ca.c_str());
            shop.enable_server_certificate_verification(true);
            auto data =
                shop.Post("/app/shop.php?action=data", "client_timestamp=0", "application/x-www-form-urlencoded");
            ASSERT_TRUE(data);
            EXPECT_THAT(data->body, HasSubstr("\"shop_data\""));
        }
        httplib::Client main(m[1].str());
        auto res = main.Get("/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=WV:init");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_THAT(res->body, HasSubstr("sess:"));
        program.signal(sig);
        EXPECT_EQ(program.waitExit(), 0);
        // --memory keeps its certificates in a temporary folder, gone at exit.
        EXPECT_FALSE(std::filesystem::exists(ca.parent_path()));
    }
}

// A killed server cannot remove its temporary certificates; the next one
// started with --memory removes them (and nothing that is not a killed
// server's).
TEST(SandboxProgram, AKilledServersTemporaryFolderIsRemovedByTheNext) {
    std::filesystem::path killed_dir;
    {
        Program killed({"--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"});
        std::smatch m;
        const std::string line = killed.readLine();
        ASSERT_TRUE(std::regex_search(line, m, std::regex(R"( ca=(\S+)/ca\.pem)"))) << line;
        killed_dir = m[1].str();
        killed.kill();
    }
    ASSERT_TRUE(std::filesystem::exists(killed_dir));
    const auto foreign = std::filesystem::temp_directory_path() / "quorvel-sandbox-1-keepme";
    std::filesystem::create_directories(foreign);
    std::ofstream(foreign / "notes.txt") << "not the server's";

    Program next({"--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"});
    EXPECT_THAT(next.readLine(), HasSubstr(" ca="));
    EXPECT_FALSE(std::filesystem::exists(killed_dir));
    EXPECT_TRUE(std::filesystem::exists(foreign / "notes.txt"));
    std::filesystem::remove_all(foreign);
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitExit(), 0);
}

TEST(SandboxProgram, HelpAndBadStartsAreClear) {
    {
        Program help({"--help"});
        EXPECT_THAT(help.readLine(), HasSubstr("Sandbox game server"));
        EXPECT_EQ(help.waitExit(), 0);
    }
    {
        Program bad({"--main-port", "70000"});
        EXPECT_NE(bad.waitExit(), 0);
    }
    // A port already taken is an error, not a second server sharing it.
    Program first({"--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"});
    std::smatch m;
    const std::string line = first.readLine();
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(main=http://127\.0\.0\.1:(\d+))"))) << line;
    Program second({"--main-port", m[1].str(), "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"});
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_THAT(second.readErrors(), HasSubstr("cannot listen on 127.0.0.1:" + m[1].str()));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
}

// Under a file-size limit (ulimit -f) the players' database cannot grow: the
// server lives on, each refused write is one line, and it still stops on a
// signal, instead of dying of SIGXFSZ at the first write past the limit.
TEST(SandboxProgram, AFileSizeLimitRefusesWritesWithOneLineEachAndTheServerLives) {
    testsupport::TempDir dir;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limit{std::min<rlim_t>(200 * 1024, before.rlim_max), before.rlim_max};
    // Inherited by the server started meanwhile; this process writes no file
    // while it holds.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Program program(
        {"--main-port", "0", "--game-port", "0", "--shop-port", "0", "--data-dir", dir.path().string(), "--quiet"});
    const std::string line = program.readLine();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(main=(http://127\.0\.0\.1:\d+))"))) << line;
    httplib::Client main(m[1].str());
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        auto res = main.Get("/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=WV:init");
        ASSERT_TRUE(res) << "the server died at landing " << i;
        if (res->status != 200) ++refused;
    }
    EXPECT_GT(refused, 0) << "the limit was never reached";
    EXPECT_TRUE(program.running());
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(), 0);
    const std::string errors = program.readErrors(10);
    EXPECT_GE(static_cast<int>(std::count(errors.begin(), errors.end(), '\n')), refused) << errors;
    EXPECT_NE(errors.find("users database"), std::string::npos) << errors;
}

// A child that keeps its output open is killed when the deadline of a read
// passes, with a line saying so: the test fails instead of hanging.
TEST(TestSupport, ReadingAllOfAHangingChildEndsAtItsDeadline) {
    testsupport::Process p;
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "echo started; exec sleep 600"}, testsupport::Sink::pipe()));
    const std::string text = p.readAll(1);
    EXPECT_NE(text.find("started"), std::string::npos) << text;
    EXPECT_NE(text.find("killed it"), std::string::npos) << text;
    EXPECT_FALSE(p.running());
}

}  // namespace
