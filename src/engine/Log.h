// The engine's log: one line per message, information or error level.
//
// Lines go to stderr (unless switched off), to the trace when one is open,
// and to any sink added (tests capture lines this way). Every line is
// written as logText() shows it, so a message stays one line of valid UTF-8
// that a terminal prints as text, whatever bytes from outside (a page, a
// file, the network) it quotes.
// A secret value (engine/Secrets.h) goes into a message only through
// shownValue() or maskedSecret().
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Listeners.h"

namespace engine {

enum class LogLevel { Info, Error };

// Text as a log line shows it. Line feed, carriage return and tab become
// "\n", "\r" and "\t"; every other control character (C0 with NUL and ESC,
// DEL) becomes "\xNN" and each C1 control (U+0080 to U+009F) "\u00NN", so
// no escape sequence, bell or NUL reaches a terminal and nothing cuts or
// splits the line. Invalid UTF-8 becomes U+FFFD, as in the trace. Everything
// else, Japanese text among it, stays as it is.
std::string logText(std::string_view text);

// A word from outside quoted for a message: at most `maxBytes` bytes (cut at
// the start of a character) with its length after it when longer
// ("xxxx"... (10485760 bytes)), shown as logText() shows it, and with its
// quotes and backslashes as "\x22" and "\x5c" so the quoted part is plain to
// see.
std::string quotedForLog(std::string_view text, std::size_t maxBytes = 40);

class Log {
public:
    using Sink = std::function<void(LogLevel, std::string_view)>;

    void info(std::string_view message) { write(LogLevel::Info, message); }
    void error(std::string_view message) { write(LogLevel::Error, message); }
    void write(LogLevel level, std::string_view message);

    int addSink(Sink sink);
    void removeSink(int id);
    void setStderr(bool on) { stderr_ = on; }

    // Lines written before the engine's trace was enabled (a start-up error:
    // the settings cannot be written, the store file is unhealthy) are held,
    // the first kHeldLines of them; traceHeldLines() writes them to the
    // trace, once it is open, as the log events they would have been, so
    // --quiet does not hide them from the trace and the report.
    static constexpr std::size_t kHeldLines = 64;
    void traceHeldLines();

private:
    struct Held {
        LogLevel level;
        std::string text;
    };
    Listeners<LogLevel, std::string_view> sinks_;
    bool stderr_ = true;
    std::string line_;
    std::vector<Held> held_;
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
