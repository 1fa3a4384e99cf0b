// The rules of the sandbox game: starting characters, quests, the inn.
// Pure functions on a User; the server stores the results.
#pragma once

#include "User.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sandbox {

// A fresh level-12 character (a demo hero, so every bar and number of the
// header has something to show), with a name and job picked at random.
User startingCharacter();

// Experience a level requires.
int experienceFor(int level);

struct Quest {
    int id;
    std::string_view title;
    std::string_view description;
    int life_cost;
    int mana_cost;
    int gold;
    int exp;
};
std::span<const Quest> quests();
const Quest* findQuest(int id);

enum class QuestOutcome { Cleared, LevelUp, TooTired };
// Spends the quest's life and mana and gives its gold and experience,
// levelling up (life and mana refilled) when the experience is complete.
// A character without the life or mana for it stays unchanged.
QuestOutcome runQuest(User& user, const Quest& quest);

inline constexpr int kInnPrice = 300;
enum class RestOutcome { Rested, AlreadyRested, NoGold };
// The inn: life and mana full for kInnPrice gold.
RestOutcome rest(User& user);

}  // namespace sandbox
