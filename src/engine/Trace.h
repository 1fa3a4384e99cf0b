// The trace: every effect a person or a peer could observe, as JSON lines.
//
// Each line is one object whose first member is "frame" (the engine's frame
// count when the effect happened), then "event" (its kind), then the event's
// own fields in the order they were given. The trace is off until a file or
// a sink is attached; emit() is then a cheap test of a flag.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

using TraceFields = nlohmann::ordered_json;

class Trace {
public:
    using Sink = std::function<void(const std::string& line)>;

    bool enabled() const { return file_.is_open() || sink_ != nullptr; }
    // Opens (truncates) a trace file; false with the reason in `error` on failure.
    bool open(const std::string& path, std::string* error = nullptr);
    void close();
    void setSink(Sink sink) { sink_ = std::move(sink); }

    // `fields` must be an object (or null for none).
    void emit(std::uint64_t frame, std::string_view event, const TraceFields& fields = {});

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
};

// Emits on the current engine's trace, with its frame number.
void trace(std::string_view event, const TraceFields& fields = {});
bool traceEnabled();

}  // namespace engine
