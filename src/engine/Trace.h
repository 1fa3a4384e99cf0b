// The trace: every effect a person or a peer could observe, as JSON lines.
//
// Each line is one object whose first member is "frame" (the engine's frame
// count when the effect happened), then "event" (its kind), then the event's
// own fields in the order they were given. The trace is off until a file, a
// sink or an observer is attached; emit() is then a cheap test of a flag.
// An observer is handed each effect as it is, without a line being written:
// with no file or sink no JSON text is made.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace engine {

using TraceFields = nlohmann::ordered_json;

// Sees every effect as it happens, without the JSON line (a summary of the
// run counts them this way).
class TraceObserver {
public:
    virtual ~TraceObserver() = default;
    // Whether the fields of `event` are read; when no line is written either,
    // fields made on demand are then not made at all (null is passed).
    virtual bool wantsFields(std::string_view event) const = 0;
    virtual void observe(std::uint64_t frame, std::string_view event, const TraceFields& fields) = 0;
};

class Trace {
public:
    using Sink = std::function<void(const std::string& line)>;

    bool enabled() const { return writing() || observer_ != nullptr; }
    // Whether JSON lines are made (a file or a sink is attached).
    bool writing() const { return file_.is_open() || sink_ != nullptr; }
    // Opens (truncates) a trace file; false with the reason in `error` on failure.
    bool open(const std::string& path, std::string* error = nullptr);
    void close();
    void setSink(Sink sink) { sink_ = std::move(sink); }
    // Not owned; null detaches it.
    void setObserver(TraceObserver* observer) { observer_ = observer; }

    // `fields` must be an object (or null for none).
    void emit(std::uint64_t frame, std::string_view event, const TraceFields& fields = {});
    // The same, with fields made by `makeFields()` only if something reads them.
    template <class MakeFields>
    requires std::is_invocable_r_v<TraceFields, MakeFields&>
    void emit(std::uint64_t frame, std::string_view event, MakeFields&& makeFields) {
        if (writing() || (observer_ != nullptr && observer_->wantsFields(event))) {
            emit(frame, event, makeFields());
        } else if (observer_ != nullptr) {
            observer_->observe(frame, event, TraceFields());
        }
    }

    // True once a write to the trace file failed (a full disk, an I/O error):
    // one error line said so, and the file ends there. The hosts exit
    // non-zero for it.
    bool writeFailed() const { return writeFailed_; }

private:
    void noteWriteFailure(std::uint64_t frame);

    std::ofstream file_;
    std::string path_;
    Sink sink_;
    bool writeFailed_ = false;
    TraceObserver* observer_ = nullptr;
};

// Emits on the current engine's trace, with its frame number.
void trace(std::string_view event, const TraceFields& fields = {});
// The same, for effects frequent enough that their fields are worth making
// only when read: trace("page_message", [&] { return TraceFields{...}; }).
template <class MakeFields>
requires std::is_invocable_r_v<TraceFields, MakeFields&>
void trace(std::string_view event, MakeFields&& makeFields);
bool traceEnabled();

namespace detail {
// The current engine's trace if it is on (and its frame number), else null.
Trace* activeTrace(std::uint64_t& frame);
}  // namespace detail

template <class MakeFields>
requires std::is_invocable_r_v<TraceFields, MakeFields&>
void trace(std::string_view event, MakeFields&& makeFields) {
    std::uint64_t frame = 0;
    if (Trace* t = detail::activeTrace(frame)) t->emit(frame, event, makeFields);
}

}  // namespace engine
