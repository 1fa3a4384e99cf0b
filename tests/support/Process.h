// Child processes for tests that run the programs: started without a shell, their
// first output line read with a deadline, stopped with SIGTERM.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class Process {
public:
    Process() = default;
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `argv[0]` with the arguments; stdout goes to a pipe when
    // `captureStdout`, else it is inherited; stderr goes to the file
    // `stderrFile` when one is named. False when it cannot start.
    bool start(const std::vector<std::string>& argv, bool captureStdout, const std::string& stderrFile = {}) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (captureStdout) {
            if (pipe2(fds, O_CLOEXEC) != 0) return false;
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        }
        if (!stderrFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (captureStdout) {
            close(fds[1]);
            out_ = fds[0];
        }
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // The first line the child writes, or empty after `seconds`.
    std::string firstLine(double seconds) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out_ >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    // Waits for the child to end; its exit status, or -1 after `seconds`
    // (the child is then killed).
    int wait(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000);
        }
        stop();
        return -1;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace testsupport
