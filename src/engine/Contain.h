// Keeps an exception thrown by a component's hook, a posted event or a late
// hook from ending the frame (or, in the desktop host, unwinding through the
// toolkit's C callbacks and ending the program). The exception becomes one
// error line naming what failed; the caller goes on with the next step.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

// Writes "<what> failed: <message of the exception>" as an error line.
void logFailure(std::string_view what, const std::exception_ptr& error);

// Runs `fn`. When it throws, logs the failure under the name `describe()`
// returns (built only then) and returns false.
template <class Fn, class Describe>
bool runContained(Fn&& fn, Describe&& describe) {
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (...) {
        logFailure(std::string(describe()), std::current_exception());
        return false;
    }
}

}  // namespace engine
