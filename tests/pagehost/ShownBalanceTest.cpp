// Which service point values reach the header: never one older than a buy
// answer already shown, until a page has loaded since.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pagehost/ShownBalance.h"

namespace {

// One step: "answer V" (a buy answer shown and fed back through the page),
// "page V" (a service_p: message of the page), "loaded" (a page finished
// loading). Returns, for each "page" step, whether the header showed it.
std::vector<bool> play(const std::vector<std::string>& steps) {
    ShownBalance b;
    std::vector<bool> shown;
    for (const std::string& s : steps) {
        if (s.rfind("answer ", 0) == 0) {
            b.Answered(s.substr(7));
            b.Echoing(s.substr(7));
        } else if (s.rfind("page ", 0) == 0) {
            shown.push_back(b.FromPage(s.substr(5)));
        } else if (s == "loaded") {
            b.PageLoaded();
        }
    }
    return shown;
}

TEST(ShownBalance, TheHeaderNeverGoesBackToAnOlderAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {"one answer, its echo", {"answer 2,250", "page 2,250"}, {true}},
        // Two answers before the first alert was closed: the first echo is stale.
        {"two answers, echoes late", {"answer 2,250", "answer 2,350", "page 2,250", "page 2,350"}, {false, true}},
        {"a page's own older value", {"answer 2,350", "page 2,350", "page 2,250"}, {true, false}},
        {"a page loaded since: its values stand", {"answer 2,350", "page 2,350", "loaded", "page 1,000"}, {true, true}},
        // The reload after a purchase starts before the echo (which the old
        // page sends once its alert is closed): the floor waits for it.
        {"load finished before the echo", {"answer 2,350", "loaded", "page 2,000", "page 2,350"}, {false, true}},
        {"an echo lost with its page", {"answer 500", "loaded", "loaded", "page 100"}, {true}},
        {"no answer: every value", {"page 100", "page 50"}, {true, true}},
        {"not a number: as sent", {"answer 100", "page ?"}, {true}},
    };
    for (const Case& c : cases) EXPECT_EQ(play(c.steps), c.shown) << c.name;
}

}  // namespace
