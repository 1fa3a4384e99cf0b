/*
 * Sums up the page problems of a run in two forms: a line on stderr with an exit code, and an HTML
 * section for the report. The two take their data from different places. finishPageCheck reads the
 * shared PageProblems collector that startPageCheck emptied, while pageProblemsSection works from
 * the fields of page_problem trace events handed to it. Both group the problems by kind and by
 * page.
 */
#include "app/common/PageCheck.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <ostream>
#include <set>

#include "app/common/Options.h"
#include "pagehost/PageProblems.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// Limit for each kind of problem, not for the whole table: two kinds with ten problems each give
// six example rows.
constexpr std::size_t kExamples = 3;

// Text in HTML: the five characters with a meaning there as entities.
std::string html(std::string_view text) {
    // One pass over the input, so the & of an entity just written is not escaped again: "<"
    // becomes "&lt;", not "&amp;lt;".
    static constexpr std::pair<char, std::string_view> kEntities[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto* e =
            std::find_if(std::begin(kEntities), std::end(kEntities), [c](const auto& x) { return x.first == c; });
        if (e != std::end(kEntities))
            out += e->second;
        else
            out += c;
    }
    return out;
}

// A missing key or a value that is not a string gives an empty text, so an incomplete trace event
// yields an empty cell instead of an exception.
std::string field(const Json& f, const char* name) {
    const auto it = f.find(name);
    return it != f.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The .k-problem rule also colours the kind badge of the report's timeline rows, outside this
// section.
constexpr const char* kStyle = R"CSS(
.k-problem { background: #c2410c; }
#page-problems table { margin-bottom: 12px; }
#page-problems td.n { text-align: right; font-variant-numeric: tabular-nums; width: 70px; }
#page-problems .fix { color: #0f6e4f; }
#page-problems code { font-family: ui-monospace, monospace; }
#page-problems h3 { font-size: 14px; margin: 14px 0 6px; }
)CSS";

}  // namespace

// Call it before the run's first page message: finishPageCheck reads the same collector, and a
// later reset would drop problems of this run.
void startPageCheck() { pagehost::PageProblems::current().reset(); }

int finishPageCheck(const Options& options, std::string_view program, std::ostream& err, int status) {
    const pagehost::PageProblems& p = pagehost::PageProblems::current();
    const bool found = p.total() > 0;
    if (found) {
        err << program << ": " << plural(p.total(), "page problem", "page problems") << " in "
            << plural(p.pages().size(), "page", "pages") << " (";
        // Separates the kinds by commas, as in "(a 2, b 1)": the first entry gets no comma.
        bool first = true;
        for (const auto& [kind, n] : p.byKind()) {
            err << (first ? "" : ", ") << kind << " " << n;
            first = false;
        }
        err << "), see ";
        // The report is named before the trace when both were asked for.
        if (!options.report.empty())
            err << (options.report / "index.html").string();
        else if (!options.trace.empty())
            err << "the page_problem lines of " << options.trace.string();
        else
            err << "them with --report DIR (docs/pages.md)";
        err << "\n";
    } else if (options.strictPages) {
        err << program << ": no page problems\n";
    }
    // A run that already failed keeps its own code: status 1 with problems found stays 1.
    if (found && options.strictPages && status == 0) return kPageProblemsExit;
    return status;
}

// The pointers are borrowed from the caller and used during this call; the examples below point to
// the same objects.
std::string pageProblemsSection(const std::vector<const Json*>& problems) {
    std::string o = "<section id=\"page-problems\"><style>";
    o += kStyle;
    o += "</style><h2>Page problems</h2>\n";
    if (problems.empty()) {
        o += "<p class=\"empty\">No page problems: the client handled every page message as the page sent it.</p>"
             "</section>\n";
        return o;
    }
    // Ordered maps, so the tables come out sorted by name and the same problems in the same order
    // give the same HTML.
    std::map<std::string, std::size_t> byKind;
    std::map<std::string, std::set<std::string>> pagesOfKind;
    std::map<std::string, std::map<std::string, std::size_t>> byPage;
    std::map<std::string, std::vector<const Json*>> examples;
    for (const Json* f : problems) {
        const std::string kind = field(*f, "problem");
        // Counts go by what pageOf makes of the address, while the examples table below prints the
        // event's page field as it is.
        const std::string page = pagehost::PageProblems::pageOf(field(*f, "page"));
        ++byKind[kind];
        pagesOfKind[kind].insert(page);
        ++byPage[page][kind];
        auto& ex = examples[kind];
        if (ex.size() < kExamples) ex.push_back(f);
    }
    o += "<p>" + plural(problems.size(), "page problem", "page problems") + " in " +
         plural(byPage.size(), "page", "pages") + ".</p>\n";
    o += "<table id=\"problems-by-kind\"><thead><tr><th>Problem</th><th>Count</th><th>Pages</th></tr></thead><tbody>\n";
    for (const auto& [kind, n] : byKind) {
        o += "<tr data-problem=\"" + html(kind) + "\" data-count=\"" + std::to_string(n) + "\"><td><code>" +
             html(kind) + "</code></td><td class=\"n\">" + std::to_string(n) + "</td><td>";
        bool first = true;
        for (const auto& page : pagesOfKind[kind]) {
            o += (first ? "" : "<br>") + html(page);
            first = false;
        }
        o += "</td></tr>\n";
    }
    o += "</tbody></table>\n";
    o += "<table id=\"problems-by-page\"><thead><tr><th>Page</th><th>Count</th><th>Problems</th></tr></thead><tbody>\n";
    for (const auto& [page, kinds] : byPage) {
        // The page's total is summed from its kinds: a 2 and b 1 give the count 3 and the list "a
        // 2, b 1".
        std::size_t n = 0;
        std::string list;
        for (const auto& [kind, c] : kinds) {
            n += c;
            list += (list.empty() ? "" : ", ") + html(kind) + " " + std::to_string(c);
        }
        o += "<tr data-page=\"" + html(page) + "\"><td>" + html(page) + "</td><td class=\"n\">" + std::to_string(n) +
             "</td><td>" + list + "</td></tr>\n";
    }
    o += "</tbody></table>\n<h3>First examples of each problem</h3>\n";
    o += "<table id=\"problem-examples\"><thead><tr><th>Problem</th><th>Page</th><th>Message</th><th>What was done</th>"
         "<th>Send instead</th></tr></thead><tbody>\n";
    for (const auto& [kind, list] : examples) {
        for (const Json* f : list) {
            const std::string nearest = field(*f, "nearest");
            o += "<tr data-problem=\"" + html(kind) + "\"><td><code>" + html(kind) + "</code></td><td>" +
                 html(field(*f, "page")) + "</td><td><code>" + html(field(*f, "key") + field(*f, "value")) + "</code>" +
                 (nearest.empty() ? "" : " (nearest key: <code>" + html(nearest) + "</code>)") + "</td><td>" +
                 html(field(*f, "done")) + "</td><td class=\"fix\">" + html(field(*f, "send_instead")) + "</td></tr>\n";
        }
    }
    o += "</tbody></table></section>\n";
    return o;
}

}  // namespace app
