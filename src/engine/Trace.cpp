/*
 * Turns each effect into one JSON line for a file and a sink, after handing the raw fields to the
 * observer. The free functions find the trace through the current engine and do nothing without
 * one. The first failed write stops output to the file until another is opened, while the sink and
 * observer carry on.
 */
#include "engine/Trace.h"

#include <cerrno>
#include <cstring>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

bool Trace::open(const std::string& path, std::string* error) {
    close();
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_.is_open()) {
        if (error) *error = "cannot open trace file " + path;
        return false;
    }
    path_ = path;
    writeFailed_ = false;
    return true;
}

void Trace::close() {
    if (!file_.is_open()) return;
    file_.close();
    // Closing can be the first moment a lost write shows; a failure already reported is not logged
    // twice.
    if (file_.fail() && !writeFailed_) {
        Engine* e = Engine::currentOrNull();
        noteWriteFailure(e != nullptr ? e->clock().frameCount() : 0);
    }
}

void Trace::noteWriteFailure(std::uint64_t frame) {
    // Saved first, because later calls may overwrite errno.
    const int err = errno;
    writeFailed_ = true;  // first, so the error line's own trace event skips the file
    logError("trace: cannot write to " + path_ + " (" + (err != 0 ? std::strerror(err) : "write error") +
             "); the trace is cut at frame " + std::to_string(frame));
}

void Trace::emit(std::uint64_t frame, std::string_view event, const TraceFields& fields) {
    // The observer gets the fields unmasked, and before the early return, so it works with no file
    // or sink attached.
    if (observer_ != nullptr) observer_->observe(frame, event, fields);
    if (!writing()) return;
    TraceFields line = TraceFields::object();
    line["frame"] = frame;
    line["event"] = std::string(event);
    if (fields.is_object()) {
        for (const auto& [k, v] : fields.items()) line[k] = v;
    }
    // Invalid UTF-8 in a field (text from outside) is replaced, never thrown.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The session key or the player's id that a page or server put into any
    // text shows masked.
    if (Engine* e = Engine::currentOrNull(); e != nullptr && &e->trace() == this) {
        text = e->knownSecrets().masked(text, true);
    }
    if (file_.is_open() && !writeFailed_) {
        // Cleared so that a failure is not explained by a stale error from some earlier call.
        errno = 0;
        file_ << text << '\n';
        // Flushing each line lets a failure surface at the frame that caused it.
        file_.flush();
        if (!file_) noteWriteFailure(frame);
    }
    if (sink_) sink_(text);
}

void trace(std::string_view event, const TraceFields& fields) {
    if (Engine* e = Engine::currentOrNull()) {
        if (e->trace().enabled()) e->trace().emit(e->clock().frameCount(), event, fields);
    }
}

Trace* detail::activeTrace(std::uint64_t& frame) {
    Engine* e = Engine::currentOrNull();
    if (e == nullptr || !e->trace().enabled()) return nullptr;
    // The frame is set only when a trace is returned; on null it keeps the caller's value.
    frame = e->clock().frameCount();
    return &e->trace();
}

bool traceEnabled() {
    Engine* e = Engine::currentOrNull();
    return e != nullptr && e->trace().enabled();
}

}  // namespace engine
