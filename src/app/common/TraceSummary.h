// A short, readable account of a run, gathered from its trace effects: how
// many pages were loaded, scripts run, alerts shown, addresses opened,
// sounds played, settings written, errors logged, and the last few of the
// notable ones. It watches the trace as an observer, so a run without a
// trace file makes no JSON text for it.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/Trace.h"

namespace app {

class TraceSummary : public engine::TraceObserver {
public:
    bool wantsFields(std::string_view event) const override;
    void observe(std::uint64_t frame, std::string_view event, const engine::TraceFields& fields) override;
    void print(std::ostream& out) const;

private:
    void count(std::string_view key);

    std::unordered_map<std::string, std::uint64_t> counts_;
    std::deque<std::string> notable_;
    std::uint64_t lastFrame_ = 0;
    // The counter of the last key counted: a run of one kind of effect
    // (page messages in a flood) skips the lookup.
    std::string lastKey_;
    std::uint64_t* lastCount_ = nullptr;
};

}  // namespace app
