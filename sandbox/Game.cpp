/*
 * Makes starting characters, holds the fixed quest table and applies quests and inn rests to a
 * User in place. `nextex` counts down the experience still missing for the next level. Both
 * runQuest and rest check their conditions before changing anything.
 */
#include "Game.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <string>

namespace sandbox {

namespace {

constexpr std::array<std::string_view, 6> kNames = {"アルト", "リーナ", "カイル", "セレス", "ミオ", "ユリウス"};
constexpr std::array<std::string_view, 4> kJobs = {"剣士", "魔導士", "弓使い", "聖騎士"};

constexpr std::array<Quest, 3> kQuests = {{
    {1, "森の魔狼退治", "村はずれの森に現れた魔狼を討伐せよ。", 120, 0, 350, 300},
    {2, "古城の地下探索", "崩れかけた古城の地下に眠る宝を探せ。", 260, 40, 800, 650},
    {3, "竜の峡谷", "峡谷に巣食う若き竜に挑め。", 480, 120, 2000, 1400},
}};

// One byte gives 0 to 255, so `count` must be from 1 to 256. Without a random byte the first entry
// is taken.
std::size_t randomIndex(std::size_t count) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) return 0;
    return byte % count;
}

}  // namespace

int experienceFor(int level) { return 200 * std::max(level, 1); }

User startingCharacter() {
    User u;
    u.name = std::string(kNames[randomIndex(kNames.size())]);
    u.job = std::string(kJobs[randomIndex(kJobs.size())]);
    u.level = 12;
    u.gold = 12800;
    u.service_p = 1200;
    u.maxlife = 1250;
    u.life = 1180;
    u.maxmana = 420;
    u.mana = 340;
    u.reqexp = experienceFor(u.level);
    u.nextex = 1650;
    return u;
}

std::span<const Quest> quests() { return kQuests; }

const Quest* findQuest(int id) {
    for (const auto& q : kQuests)
        if (q.id == id) return &q;
    return nullptr;
}

QuestOutcome runQuest(User& user, const Quest& quest) {
    // Life must exceed the cost, so at least 1 remains, while mana may fall to 0.
    if (user.life <= quest.life_cost || user.mana < quest.mana_cost) return QuestOutcome::TooTired;
    user.life -= quest.life_cost;
    user.mana -= quest.mana_cost;
    user.gold += quest.gold;
    user.nextex -= quest.exp;
    bool levelled = false;
    // Surplus experience carries over: at level 12 with 250 missing, a gain of 1400 leaves -1150,
    // and level 13 adds 2600, so 1450 are missing. The loop allows several levels at once.
    while (user.nextex <= 0) {
        ++user.level;
        user.reqexp = experienceFor(user.level);
        user.nextex += user.reqexp;
        user.maxlife += 60;
        user.maxmana += 15;
        levelled = true;
    }
    if (levelled) {
        user.life = user.maxlife;
        user.mana = user.maxmana;
        return QuestOutcome::LevelUp;
    }
    return QuestOutcome::Cleared;
}

RestOutcome rest(User& user) {
    if (user.life >= user.maxlife && user.mana >= user.maxmana) return RestOutcome::AlreadyRested;
    if (user.gold < kInnPrice) return RestOutcome::NoGold;
    user.gold -= kInnPrice;
    user.life = user.maxlife;
    user.mana = user.maxmana;
    return RestOutcome::Rested;
}

}  // namespace sandbox
