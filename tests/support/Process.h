// The one child-process launcher of the tests: a program started without a
// shell (or a forked copy of the test running a function), its stdout and
// stderr inherited, on a pipe or in a file, its lines read with a deadline,
// ended with a signal of the caller's choice, and always gone when the
// object goes (SIGTERM, then SIGKILL if it lingers).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

// Where one output stream of a child goes.
class Sink {
public:
    static Sink inherit() { return Sink(Kind::Inherit, {}); }
    static Sink pipe() { return Sink(Kind::Pipe, {}); }
    // Created or truncated.
    static Sink file(std::filesystem::path path) { return Sink(Kind::File, std::move(path)); }
    // For stderr: wherever stdout goes, so the two read as one stream in the
    // order they were written.
    static Sink sameAsStdout() { return Sink(Kind::SameAsStdout, {}); }

private:
    friend class Process;
    enum class Kind { Inherit, Pipe, File, SameAsStdout };
    Sink(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::filesystem::path path_;
};

class Process {
public:
    Process() = default;
    ~Process() { stop(2); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `argv[0]` with the arguments, stdin from /dev/null. False, with
    // the reason in `error`, when it cannot start.
    bool start(const std::vector<std::string>& argv, const Sink& out = Sink::inherit(),
               const Sink& err = Sink::inherit(), std::string* error = nullptr) {
        reset();
        if (argv.empty()) return fail(error, "nothing to start");
        int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
        if (!openPipe(out, outPipe) || !openPipe(err, errPipe)) {
            closePipe(outPipe);
            return fail(error, "cannot make a pipe: " + std::string(std::strerror(errno)));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        redirect(actions, out, outPipe[1], STDOUT_FILENO);
        redirect(actions, err, errPipe[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        keepReadEnds(outPipe, errPipe);
        if (rc != 0) {
            pid_ = -1;
            return fail(error, "cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        return true;
    }
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err,
               std::string* error = nullptr) {
        return start(argv, Sink::file(out), Sink::file(err), error);
    }

    // The short form: stdout on a pipe when `captureStdout`, stderr into
    // `stderrFile` when one is named.
    bool start(const std::vector<std::string>& argv, bool captureStdout, const std::string& stderrFile = {}) {
        return start(argv, captureStdout ? Sink::pipe() : Sink::inherit(),
                     stderrFile.empty() ? Sink::inherit() : Sink::file(stderrFile));
    }

    // Runs `body` in a forked copy of this process, with stdout and stderr
    // sent as asked; the child ends with what `body` returns, never running
    // the test's own code after it. False when it cannot fork.
    bool fork(const std::function<int()>& body, const Sink& out = Sink::inherit(), const Sink& err = Sink::inherit()) {
        reset();
        int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
        if (!openPipe(out, outPipe) || !openPipe(err, errPipe)) {
            closePipe(outPipe);
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!redirectHere(out, outPipe[1], STDOUT_FILENO) || !redirectHere(err, errPipe[1], STDERR_FILENO))
                _exit(127);
            _exit(body());
        }
        keepReadEnds(outPipe, errPipe);
        if (pid_ < 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // The next line the child writes to its stdout pipe, without the line
    // break; empty when none comes within `seconds` or the pipe closes.
    std::string readLine(double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out_ >= 0 && std::chrono::steady_clock::now() < end) {
            if (const auto at = pending_.find('\n'); at != std::string::npos) {
                std::string line = pending_.substr(0, at);
                pending_.erase(0, at + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        if (const auto at = pending_.find('\n'); at != std::string::npos) {
            std::string line = pending_.substr(0, at);
            pending_.erase(0, at + 1);
            return line;
        }
        return {};
    }

    // The first line of a child that announces itself (its address, its
    // display number): readLine() under the name such callers use.
    std::string firstLine(double seconds) { return readLine(seconds); }

    // Everything left on the stdout (or stderr) pipe until it closes: when
    // the child ends, or closes the stream. A child that keeps it open past
    // `seconds` is killed, and the text ends with a line saying so, so a
    // hanging child fails its test instead of blocking it until ctest's
    // timeout.
    std::string readAll(double seconds = kReadDeadline) {
        std::string text = std::move(pending_);
        pending_.clear();
        return text + drainOrKill(out_, seconds);
    }
    std::string readErrors(double seconds = kReadDeadline) { return drainOrKill(err_, seconds); }
    static constexpr double kReadDeadline = 120;

    // Whether it still runs (a child that ended is reaped here).
    bool running() { return !reap(false); }
    // Sends `sig` (no effect once it ended).
    void signal(int sig) {
        if (running()) ::kill(pid_, sig);
    }
    // Waits up to `seconds` for it to end: its exit code, 128 + the signal
    // that ended it, or -1 when it still runs.
    int wait(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!reap(false)) {
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }
    // SIGKILL, then reaps it; how it ended (an exit code if it ended first).
    int kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
        return status_;
    }
    // SIGTERM, up to `seconds` for it to end, then SIGKILL; how it ended.
    int stop(double seconds = 10) {
        signal(SIGTERM);
        if (wait(seconds) == -1 && pid_ > 0) kill();
        closeFd(out_);
        closeFd(err_);
        return status_;
    }

    bool started() const { return pid_ > 0 || status_ != -1; }
    pid_t pid() const { return pid_; }
    // How it ended (as wait() reports it); -1 while it runs or before start.
    int status() const { return status_; }

private:
    static bool fail(std::string* error, const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    }
    static bool openPipe(const Sink& s, int fds[2]) {
        return s.kind_ != Sink::Kind::Pipe || pipe2(fds, O_CLOEXEC) == 0;
    }
    static void closeFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    static void closePipe(int fds[2]) {
        closeFd(fds[0]);
        closeFd(fds[1]);
    }
    static void redirect(posix_spawn_file_actions_t& actions, const Sink& s, int writeEnd, int target) {
        if (s.kind_ == Sink::Kind::Pipe) posix_spawn_file_actions_adddup2(&actions, writeEnd, target);
        if (s.kind_ == Sink::Kind::File)
            posix_spawn_file_actions_addopen(&actions, target, s.path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (s.kind_ == Sink::Kind::SameAsStdout) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, target);
    }
    static bool redirectHere(const Sink& s, int writeEnd, int target) {
        if (s.kind_ == Sink::Kind::Pipe) return dup2(writeEnd, target) == target;
        if (s.kind_ == Sink::Kind::File) {
            const int fd = open(s.path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, target) != target) return false;
            close(fd);
        }
        if (s.kind_ == Sink::Kind::SameAsStdout) return dup2(STDOUT_FILENO, target) == target;
        return true;
    }
    void keepReadEnds(int outPipe[2], int errPipe[2]) {
        closeFd(outPipe[1]);
        closeFd(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
    }
    std::string drainOrKill(int fd, double seconds) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buf[4096];
        while (fd >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill();
                text += "\n[test support: the child kept its output open for " + std::to_string(seconds) +
                        " s; killed it]\n";
                break;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }
    void reset() {
        kill();
        closeFd(out_);
        closeFd(err_);
        pending_.clear();
        status_ = -1;
    }
    bool reap(bool block) {
        if (pid_ <= 0) return true;
        int st = 0;
        pid_t r = 0;
        do {
            r = waitpid(pid_, &st, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        status_ = r == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : -1;
        pid_ = -1;
        return true;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1, err_ = -1;
    std::string pending_;  // read from stdout, not yet handed out
};

}  // namespace testsupport
