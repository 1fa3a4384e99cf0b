// Test support for the desktop window tests: runs a window's main loop in
// short slices until a condition holds or the time is up, and takes a
// window's parts down in order.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Runs `window`'s loop (its runFor(seconds)) until `done` holds or
// `seconds` passed; whether `done` held.
template <class Window>
bool runWindowUntil(Window& window, const std::function<bool()>& done, double seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) window.runFor(0.02);
    return done();
}

// Resets the parts in the order given (a view before its factory, both
// before their window).
template <class... Parts>
void resetInOrder(Parts&... parts) {
    (parts.reset(), ...);
}

}  // namespace testsupport
