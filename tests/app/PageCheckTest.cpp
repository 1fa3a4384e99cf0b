// The page check at the end of a run: the summary line, --strict-pages, and
// the report's section of page problems.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/common/Options.h"
#include "app/common/PageCheck.h"
#include "pagehost/PageProblems.h"

namespace {

using pagehost::PageProblem;
using pagehost::ProblemKind;

// Checks what a run says about page problems when it ends, and the exit code it gives. The
// problems sit in a shared store reached through PageProblems::current(), so the fixture calls
// startPageCheck() before and after each of its tests to keep counts from leaking between them.
// Its tests record problems there, and finishPageCheck() turns the store and the options into one
// line and a code. The report's section is tested apart, from JSON trace lines and without that
// store.
class PageCheckTest : public ::testing::Test {
protected:
    void SetUp() override { app::startPageCheck(); }
    void TearDown() override { app::startPageCheck(); }
    static void add(ProblemKind kind, const std::string& page) {
        PageProblem p;
        p.kind = kind;
        p.page = page;
        p.key = "gold:";
        p.value = "1.2万";
        pagehost::PageProblems::current().record(std::move(p));
    }
};

TEST_F(PageCheckTest, TheSummaryLineCountsProblemsAndPagesAndSaysWhereToLook) {
    add(ProblemKind::NotANumber, "http://127.0.0.1:8180/a.php?sess=1");
    // Differs from the line above only in the query, which does not count towards the page: three
    // problems, but two pages.
    add(ProblemKind::NotANumber, "http://127.0.0.1:8180/a.php?sess=2");
    add(ProblemKind::UnknownKey, "http://127.0.0.1:8181/b.php");
    app::Options options;
    struct Case {
        std::string report, trace;
        bool strict;
        int status, exit;
        std::string where;
    } cases[] = {
        {"out/report", "", false, 0, 0, "see out/report/index.html"},
        {"", "t.jsonl", true, 0, app::kPageProblemsExit, "see the page_problem lines of t.jsonl"},
        {"", "", true, 1, 1, "see them with --report DIR (docs/pages.md)"},  // a failed run keeps its code
    };
    for (const Case& c : cases) {
        options.report = c.report;
        options.trace = c.trace;
        options.strictPages = c.strict;
        std::ostringstream err;
        // The three calls expect the same counts, so finishing has to read the problems without
        // clearing them.
        EXPECT_EQ(app::finishPageCheck(options, "quorvel", err, c.status), c.exit);
        EXPECT_EQ(err.str(), "quorvel: 3 page problems in 2 pages (not_a_number 2, unknown_key 1), " + c.where + "\n");
    }
}

TEST_F(PageCheckTest, ACleanRunIsQuietUnlessStrict) {
    app::Options options;
    std::ostringstream quiet, strict;
    EXPECT_EQ(app::finishPageCheck(options, "quorvel", quiet, 0), 0);
    EXPECT_EQ(quiet.str(), "");
    options.strictPages = true;
    // Strict mode changes the text here, not the code: with no problems the run still ends with 0.
    EXPECT_EQ(app::finishPageCheck(options, "quorvel-headless", strict, 0), 0);
    EXPECT_EQ(strict.str(), "quorvel-headless: no page problems\n");
}

TEST(PageProblemsSection, CountsByProblemAndPageWithTheFirstExamplesEscaped) {
    std::vector<nlohmann::ordered_json> lines;
    for (int i = 0; i < 5; ++i)
        lines.push_back({{"problem", "not_a_number"},
                         {"page", "http://h/a.php?x=" + std::to_string(i)},
                         {"key", "lv:"},
                         {"value", "<b>" + std::to_string(i)},
                         {"done", "handled as sent"},
                         {"send_instead", "Send a whole number."}});
    lines.push_back({{"problem", "unknown_key"},
                     {"page", "http://h/b.php"},
                     {"key", "glod:"},
                     {"value", "1"},
                     {"done", "ignored"},
                     {"send_instead", "Send gold:."},
                     {"nearest", "gold:"}});
    std::vector<const nlohmann::ordered_json*> problems;
    // The pointers lead into lines, so lines must be complete before this loop; a later push_back
    // could move the elements.
    for (const auto& l : lines) problems.push_back(&l);
    const std::string html = app::pageProblemsSection(problems);
    EXPECT_NE(html.find("6 page problems in 2 pages."), std::string::npos) << html;
    EXPECT_NE(html.find("<tr data-problem=\"not_a_number\" data-count=\"5\">"), std::string::npos);
    EXPECT_NE(html.find("<tr data-problem=\"unknown_key\" data-count=\"1\">"), std::string::npos);
    EXPECT_NE(html.find("<tr data-page=\"http://h/a.php\"><td>http://h/a.php</td><td class=\"n\">5</td>"),
              std::string::npos);
    // Three examples of the first problem, one of the second.
    std::size_t examples = 0;
    // Starts at the examples table, because the table of counts uses the same data-problem
    // attribute and its rows must not be counted. Each search begins one past the last hit; three
    // rows of the first problem and one of the second make 4.
    for (auto at = html.find("id=\"problem-examples\"");
         (at = html.find("<tr data-problem=", at + 1)) != std::string::npos;)
        ++examples;
    EXPECT_EQ(examples, 4u);
    EXPECT_NE(html.find("lv:&lt;b&gt;0"), std::string::npos);
    // The examples are numbered from 0, so number 3 is the fourth and has to be left out.
    EXPECT_EQ(html.find("lv:&lt;b&gt;3"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("(nearest key: <code>gold:</code>)"), std::string::npos);

    const std::string empty = app::pageProblemsSection(std::vector<const nlohmann::ordered_json*>{});
    EXPECT_NE(empty.find("No page problems"), std::string::npos);
}

}  // namespace
