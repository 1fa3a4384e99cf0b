// The engine's log: one line per message, information or error level.
//
// Lines go to stderr (unless switched off), to the trace when one is open,
// and to any sink added (tests capture lines this way). A line break inside
// a message is written as the two characters "\n", so every message stays
// one line.
// A secret value (engine/Secrets.h) goes into a message only through
// shownValue() or maskedSecret().
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Listeners.h"

namespace engine {

enum class LogLevel { Info, Error };

class Log {
public:
    using Sink = std::function<void(LogLevel, std::string_view)>;

    void info(std::string_view message) { write(LogLevel::Info, message); }
    void error(std::string_view message) { write(LogLevel::Error, message); }
    void write(LogLevel level, std::string_view message);

    int addSink(Sink sink);
    void removeSink(int id);
    void setStderr(bool on) { stderr_ = on; }

private:
    Listeners<LogLevel, std::string_view> sinks_;
    bool stderr_ = true;
    std::string line_;
};

// Writes to the current engine's log, or to stderr when no engine exists.
void logInfo(std::string_view message);
void logError(std::string_view message);

// Collects the log lines of the current engine while it lives (for tests).
class LogCapture {
public:
    struct Line {
        LogLevel level;
        std::string text;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Line>& lines() const { return lines_; }
    std::vector<std::string> errors() const;
    std::vector<std::string> infos() const;
    bool contains(std::string_view text) const;
    void clear() { lines_.clear(); }

private:
    std::vector<Line> lines_;
    int id_ = 0;
};

}  // namespace engine
