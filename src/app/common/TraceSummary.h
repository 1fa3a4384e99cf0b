// A short, readable account of a run, gathered from its trace lines: how
// many pages were loaded, scripts run, alerts shown, addresses opened,
// sounds played, settings written, errors logged, and the last few of the
// notable ones.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>

namespace app {

class TraceSummary {
public:
    // Takes one trace line (a JSON object).
    void add(const std::string& line);
    void print(std::ostream& out) const;

private:
    std::map<std::string, std::uint64_t> counts_;
    std::deque<std::string> notable_;
    std::uint64_t lastFrame_ = 0;
};

}  // namespace app
