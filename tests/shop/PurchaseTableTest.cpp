// The purchase flow's transition table: the comment a reader follows is the
// table Enter checks, every phase and event pair is either a row or refused,
// and a flow refuses an event its phase has no row for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "core/DataManager.h"
#include "shop/PurchaseAction.h"
#include "shop/PurchaseRules.h"
#include "shop/ShopFixture.h"

namespace {

using Row = std::tuple<std::string, std::string, std::string>;

std::vector<PurchasePhase> allPhases() {
    std::vector<PurchasePhase> out;
    for (std::size_t i = 0; i < kPurchasePhaseCount; ++i) out.push_back(static_cast<PurchasePhase>(i));
    return out;
}
std::vector<PurchaseEvent> allEvents() {
    std::vector<PurchaseEvent> out;
    for (std::size_t i = 0; i < kPurchaseEventCount; ++i) out.push_back(static_cast<PurchaseEvent>(i));
    return out;
}

// The rows of the table in the header's comment ("any but Gone" stands for
// every phase but Gone).
std::set<Row> commentRows(std::size_t& written) {
    const char* source = std::getenv("QUORVEL_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/src/shop/PurchaseRules.h");
    EXPECT_TRUE(in.good());
    const std::regex row(R"(^// \| ([A-Za-z ]+?) +\| ([A-Za-z]+) +\| ([A-Za-z]+) +\|.*\|$)");
    std::set<Row> rows;
    written = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row) || m[1] == "From") continue;
        ++written;
        if (m[1] == "any but Gone") {
            for (PurchasePhase p : allPhases()) {
                if (p != PurchasePhase::Gone) rows.emplace(PurchasePhaseName(p), m[2], m[3]);
            }
        } else {
            rows.emplace(m[1], m[2], m[3]);
        }
    }
    return rows;
}

TEST(PurchaseTable, TheCommentIsTheTableEnterChecks) {
    std::size_t written = 0;
    const std::set<Row> comment = commentRows(written);
    ASSERT_GT(written, 30u);
    std::set<Row> data;
    for (const PurchaseTransition& t : PurchaseTransitions()) {
        const bool added =
            data.emplace(PurchasePhaseName(t.from), PurchaseEventName(t.event), PurchasePhaseName(t.to)).second;
        EXPECT_TRUE(added) << "a row twice: " << PurchasePhaseName(t.from) << " " << PurchaseEventName(t.event);
    }
    for (const Row& r : comment) {
        EXPECT_TRUE(data.count(r)) << "in the comment only: " << std::get<0>(r) << " " << std::get<1>(r) << " "
                                   << std::get<2>(r);
    }
    for (const Row& r : data) {
        EXPECT_TRUE(comment.count(r)) << "in the data only: " << std::get<0>(r) << " " << std::get<1>(r) << " "
                                      << std::get<2>(r);
    }
}

// Every phase × event pair: a transition the comment's table allows is
// taken, every other one leaves the phase as it was; an event fits a phase
// exactly when the table has a row for the pair.
TEST(PurchaseTable, EveryPhaseAndEventPairIsARowOrRefused) {
    std::size_t written = 0;
    const std::set<Row> comment = commentRows(written);
    for (PurchasePhase from : allPhases()) {
        for (PurchaseEvent event : allEvents()) {
            bool any = false;
            for (PurchasePhase to : allPhases()) {
                const bool row =
                    comment.count({PurchasePhaseName(from), PurchaseEventName(event), PurchasePhaseName(to)});
                any = any || row;
                const PurchasePhase after = PurchaseTransitionAllowed(from, event, to) ? to : from;
                EXPECT_EQ(after, row ? to : from)
                    << PurchasePhaseName(from) << " " << PurchaseEventName(event) << " " << PurchasePhaseName(to);
            }
            EXPECT_EQ(PurchaseEventFits(from, event), any)
                << PurchasePhaseName(from) << " " << PurchaseEventName(event);
        }
    }
    // The transitions the table was missing once.
    EXPECT_TRUE(PurchaseTransitionAllowed(PurchasePhase::AskingStore, PurchaseEvent::NoStore, PurchasePhase::Dropped));
    EXPECT_TRUE(PurchaseTransitionAllowed(PurchasePhase::Consuming, PurchaseEvent::NoTemplate, PurchasePhase::Dropped));
    EXPECT_TRUE(PurchaseTransitionAllowed(PurchasePhase::AskingStore, PurchaseEvent::PurchaseFailed,
                                          PurchasePhase::RegisteringFound));
    EXPECT_TRUE(
        PurchaseTransitionAllowed(PurchasePhase::InStore, PurchaseEvent::PurchaseSuccess, PurchasePhase::Dropped));
}

// A purchase component: store reports that do not fit
// its phase are one error line each and change nothing.
class PurchaseTableClientTest : public shoptest::ShopClientTest {};

TEST_F(PurchaseTableClientTest, AnEventWithoutARowIsOneErrorLineAndNothingDone) {
    buildScene();
    engine::SceneObject* obj = &engine.scene().createObject("PurchaseAction");
    auto* purchase = &obj->addComponent<PurchaseAction>();
    const auto before = log.errors().size();
    purchase->PurchaseSuccess();
    purchase->ConsumeSuccess();
    EXPECT_EQ(purchase->CurrentPhase(), PurchasePhase::Created);
    ASSERT_EQ(log.errors().size(), before + 2);
    EXPECT_NE(log.errors()[before].find("PurchaseSuccess while created is ignored"), std::string::npos);
    EXPECT_TRUE(DataManager::Instance()->isPurchase);
    engine.scene().destroy(*obj);
    frames(1);
    EXPECT_FALSE(DataManager::Instance()->isPurchase);
}

}  // namespace
