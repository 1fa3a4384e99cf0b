// The quorvel-sandbox program as other tools start it: its first line, its
// signals, its exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

extern char** environ;

namespace {

using ::testing::HasSubstr;

// A child process with its stdout and stderr on pipes.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        args.insert(args.begin(), QUORVEL_SANDBOX_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    // One line of stdout, waiting at most `timeout`.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    // Everything on stderr until it closes (the process ended).
    std::string readErrors() {
        std::string text;
        char buf[1024];
        for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    // The exit code, or -1 when the process is still running after `timeout`.
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void signal(int sig) const { kill(pid_, sig); }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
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
    }  // SIGKILL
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

}  // namespace
