// The page check at the ends of a run: the page problems the page host
// recorded (pagehost/PageProblems.h), summed up on stderr in one line, and
// the exit code --strict-pages asks for. The report's section of them.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

struct Options;

// The exit code of a run with --strict-pages that found page problems.
inline constexpr int kPageProblemsExit = 3;

// Forgets the problems of anything before this run.
void startPageCheck();

// Writes one line about the run's page problems to `err` when there were
// any ("quorvel: 3 page problems in 2 pages, see report/index.html"), and
// with --strict-pages also when there were none. Returns `status`, or
// kPageProblemsExit when it was 0, --strict-pages is set and problems were found.
int finishPageCheck(const Options& options, std::string_view program, std::ostream& err, int status);

// The report's section of page problems, from the fields of the run's
// page_problem trace events: counts by problem and by page, and the first
// examples of each problem.
std::string pageProblemsSection(const std::vector<const nlohmann::ordered_json*>& problems);

// The same from the report's rows (each with `event` and `fields`).
template <class Rows>
std::string pageProblemsSection(const Rows& rows) {
    std::vector<const nlohmann::ordered_json*> problems;
    for (const auto& r : rows)
        if (r.event == "page_problem") problems.push_back(&r.fields);
    return pageProblemsSection(problems);
}

}  // namespace app
