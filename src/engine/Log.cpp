/*
 * Turns a message into one masked, escaped line and passes it on to stderr, to the trace or a
 * holding buffer, and to the sinks. The free functions look up the current engine's log and write
 * an escaped line straight to stderr when there is no engine. Lines held before the trace is
 * enabled stay in the buffer until traceHeldLines() emits them. LogCapture is a sink tied to its
 * own lifetime, so it sees lines already masked and escaped.
 */
#include "engine/Log.h"

#include <algorithm>
#include <cstdio>

#include "engine/Contain.h"
#include "engine/Engine.h"
#include "engine/Url.h"

namespace engine {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool plainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7f;
    });
}

// Appends `text` to `out` as logText() shows it; with `quoting`, quotes and
// backslashes are escaped too.
void appendLogText(std::string& out, std::string_view text, bool quoting) {
    // Printable ASCII needs no change, so the UTF-8 pass is skipped. Quoting rules this out,
    // because quotes and backslashes are printable too.
    if (!quoting && plainAscii(text)) {
        out.append(text);
        return;
    }
    // Repair comes before the scan: the C1 test below relies on 0xC2 being the lead byte of a
    // two-byte character.
    const std::string valid = sanitizeUtf8(text);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f || (quoting && (c == '"' || c == '\\'))) {
            // High half first, then low: ESC (0x1b) becomes "\x1b".
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
            // U+0080 to U+009F, the C1 controls (CSI, OSC, ...): 0xC2 and a
            // continuation byte in valid UTF-8.
            const auto c1 = static_cast<unsigned char>(valid[++i]);
            out += "\\u00";
            out += kHex[c1 >> 4];
            out += kHex[c1 & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string logText(std::string_view text) {
    std::string out;
    appendLogText(out, text, false);
    return out;
}

std::string quotedForLog(std::string_view text, std::size_t maxBytes) {
    // With maxBytes 4, "abc" followed by a three-byte character gives 4, which falls inside that
    // character, and the loop moves it back to 3. Three steps at most keep a long run of stray
    // continuation bytes from using up the whole excerpt.
    std::size_t cut = std::min(text.size(), maxBytes);
    // Back to the start of the character (at most three continuation bytes).
    for (int k = 0; k < 3 && cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++k) {
        --cut;
    }
    std::string out = "\"";
    appendLogText(out, text.substr(0, cut), true);
    out += '"';
    // The size is that of the text as given, before cutting and escaping.
    if (cut < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

void Log::write(LogLevel level, std::string_view message) {
    line_.clear();
    Engine* e = Engine::currentOrNull();
    if (e != nullptr && &e->log() != this) e = nullptr;  // a log of no current engine
    // The session key or the player's id inside a message shows masked.
    appendLogText(line_, e != nullptr ? e->knownSecrets().masked(message) : std::string(message), false);
    if (stderr_) {
        std::fprintf(stderr, "%s %s\n", level == LogLevel::Error ? "[error]" : "[info]", line_.c_str());
    }
    if (e != nullptr && e->trace().enabled()) {
        e->trace().emit(e->clock().frameCount(), "log",
                        {{"level", level == LogLevel::Error ? "error" : "info"}, {"text", line_}});
    } else if (e != nullptr && held_.size() < kHeldLines) {
        // A line is either traced or held, not both, so the later flush repeats nothing. Once the
        // buffer is full, further lines still reach stderr and the sinks.
        held_.push_back({level, line_});
    }
    // A copy of the line: a sink may write to the log itself.
    if (!sinks_.empty()) {
        const std::string text = line_;
        sinks_.notify(level, text);
    }
}

void Log::traceHeldLines() {
    Engine* e = Engine::currentOrNull();
    // Returning before the clear keeps the held lines for a later call when the trace is not
    // enabled yet.
    if (e == nullptr || &e->log() != this || !e->trace().enabled()) return;
    for (const Held& h : held_) {
        // Held lines carry the frame number of this flush, not of the moment they were written.
        e->trace().emit(e->clock().frameCount(), "log",
                        {{"level", h.level == LogLevel::Error ? "error" : "info"}, {"text", h.text}});
    }
    held_.clear();
    held_.shrink_to_fit();
}

int Log::addSink(Sink sink) { return sinks_.add(std::move(sink)); }

void Log::removeSink(int id) { sinks_.remove(id); }

void logInfo(std::string_view message) {
    if (Engine* e = Engine::currentOrNull()) {
        e->log().info(message);
    } else {
        std::fprintf(stderr, "[info] %s\n", logText(message).c_str());
    }
}

void logFailure(std::string_view what, const std::exception_ptr& error) {
    std::string line(what);
    try {
        // Rethrowing is how the stored exception's type is found. `error` must hold an exception,
        // since rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        line += " failed: ";
        line += e.what();
    } catch (...) {
        line += " failed with an exception that is not a std::exception";
    }
    logError(line);
}

void logError(std::string_view message) {
    if (Engine* e = Engine::currentOrNull()) {
        e->log().error(message);
    } else {
        std::fprintf(stderr, "[error] %s\n", logText(message).c_str());
    }
}

LogCapture::LogCapture() {
    if (Engine* e = Engine::currentOrNull()) {
        // The sink keeps `this`, so the capture must stay at one address. Ids start at 1, which
        // leaves 0 to mean that no sink was added.
        id_ = e->log().addSink([this](LogLevel l, std::string_view t) { lines_.push_back({l, std::string(t)}); });
    }
}

LogCapture::~LogCapture() {
    // The id belongs to the log it came from, so the engine current at construction must still be
    // the current one here, or none.
    if (Engine* e = Engine::currentOrNull(); e != nullptr && id_ != 0) e->log().removeSink(id_);
}

std::vector<std::string> LogCapture::errors() const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.level == LogLevel::Error) out.push_back(l.text);
    return out;
}

std::vector<std::string> LogCapture::infos() const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.level == LogLevel::Info) out.push_back(l.text);
    return out;
}

bool LogCapture::contains(std::string_view text) const {
    // Searches line by line in escaped text: a match cannot span two lines, and a line feed in a
    // message is found as a backslash and an n.
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& l) { return l.text.find(text) != std::string::npos; });
}

}  // namespace engine
