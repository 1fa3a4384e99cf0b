// A child program for the shop end-to-end tests and the crash soak: started
// without a shell, its stdout and stderr sent to files, ended with a signal
// of the caller's choice, and always gone (SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace shope2e {

class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts `argv[0]` with the arguments; stdout and stderr go to these
    // files (created or truncated). False, with the reason in `error`, when
    // it cannot start.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err,
               std::string* error = nullptr);

    // Whether it still runs (a child that ended is reaped here).
    bool running();
    // Sends `sig` (no effect once it ended).
    void signal(int sig);
    // Waits up to `seconds` for it to end: its exit code, 128 + the signal
    // that ended it, or -1 when it still runs.
    int wait(double seconds);
    // SIGKILL, then reaps it.
    int kill();
    // SIGTERM, up to `seconds` for it to end, then SIGKILL.
    int stop(double seconds = 10);

    pid_t pid() const { return pid_; }
    // How it ended (as wait() reports it); -1 while it runs or before start.
    int status() const { return status_; }

private:
    bool reap(bool block);
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace shope2e
