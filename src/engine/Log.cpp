#include "engine/Log.h"

#include <algorithm>
#include <cstdio>

#include "engine/Contain.h"
#include "engine/Engine.h"

namespace engine {

void Log::write(LogLevel level, std::string_view message) {
    line_.clear();
    for (char c : message) {
        if (c == '\n') {
            line_ += "\\n";
        } else if (c == '\r') {
            line_ += "\\r";
        } else {
            line_ += c;
        }
    }
    if (stderr_) {
        std::fprintf(stderr, "%s %s\n", level == LogLevel::Error ? "[error]" : "[info]", line_.c_str());
    }
    if (Engine* e = Engine::currentOrNull(); e != nullptr && &e->log() == this && e->trace().enabled()) {
        e->trace().emit(e->clock().frameCount(), "log",
                        {{"level", level == LogLevel::Error ? "error" : "info"}, {"text", line_}});
    }
    // A copy of the line: a sink may write to the log itself.
    if (!sinks_.empty()) {
        const std::string text = line_;
        sinks_.notify(level, text);
    }
}

int Log::addSink(Sink sink) { return sinks_.add(std::move(sink)); }

void Log::removeSink(int id) { sinks_.remove(id); }

void logInfo(std::string_view message) {
    if (Engine* e = Engine::currentOrNull()) {
        e->log().info(message);
    } else {
        std::fprintf(stderr, "[info] %.*s\n", static_cast<int>(message.size()), message.data());
    }
}

void logFailure(std::string_view what, const std::exception_ptr& error) {
    std::string line(what);
    try {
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
        std::fprintf(stderr, "[error] %.*s\n", static_cast<int>(message.size()), message.data());
    }
}

LogCapture::LogCapture() {
    if (Engine* e = Engine::currentOrNull()) {
        id_ = e->log().addSink([this](LogLevel l, std::string_view t) { lines_.push_back({l, std::string(t)}); });
    }
}

LogCapture::~LogCapture() {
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
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& l) { return l.text.find(text) != std::string::npos; });
}

}  // namespace engine
