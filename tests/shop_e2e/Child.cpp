/*
 * Runs one child program at a time and turns its end into a number. A pid_ above zero means a
 * child not yet collected; running(), wait(), kill() and stop() all collect it through reap(),
 * which stores the result in status_ and clears pid_.
 */
#include "Child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace shope2e {

Child::~Child() { kill(); }

bool Child::start(const std::vector<std::string>& argv, const std::filesystem::path& out,
                  const std::filesystem::path& err, std::string* error) {
    kill();
    // Keeps an earlier child's result from passing for the new one's.
    status_ = -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // args[0] is used as a path, with no PATH search; the error comes back in rc, not errno.
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        if (error != nullptr) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

bool Child::reap(bool block) {
    if (pid_ <= 0) return true;
    int st = 0;
    pid_t r = 0;
    do {
        r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // Exit code 3 gives 3, SIGKILL gives 128 + 9 = 137, a failed waitpid gives -1.
    status_ = r == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : -1;
    pid_ = -1;
    return true;
}

bool Child::running() { return !reap(false); }

void Child::signal(int sig) {
    if (running()) ::kill(pid_, sig);
}

int Child::wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reap(false)) {
        // On timeout the child is left running.
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int Child::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    return status_;
}

int Child::stop(double seconds) {
    signal(SIGTERM);
    // -1 can also be a stored status, so pid_ tells whether a child remains.
    if (wait(seconds) == -1 && pid_ > 0) kill();
    return status_;
}

}  // namespace shope2e
