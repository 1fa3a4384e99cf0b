// Holds back repeats of an error line that a peer can make as often as it
// likes (a foreign page posting messages in a loop): at most one line per key
// (an origin) in each interval; the next line let through says how many were
// held back since the last one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace engine {

class LogLimiter {
public:
    explicit LogLimiter(double intervalSeconds = 1.0) : interval_(intervalSeconds) {}

    // The line to log now for `key` at `now` (seconds on a steady clock), or
    // nothing when it is held back.
    std::optional<std::string> pass(const std::string& key, const std::string& line, double now);

private:
    struct Slot {
        double last = 0;
        std::uint64_t held = 0;
    };
    double interval_;
    std::unordered_map<std::string, Slot> slots_;
};

}  // namespace engine
