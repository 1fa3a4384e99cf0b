// The six buttons of the footer menu, in their order on screen: the scene
// object of each, the page its click loads, and its two icons (the page
// host's highlight message turns one on, the others off). The main scene
// builds the footer from this table, the page host highlights by it and the
// desktop chrome draws by it.
#pragma once

#include <array>

struct FooterButtonInfo {
    const char* object;
    const char* page;
    const char* onIcon;
    const char* offIcon;
};

// The object of the sixth button is spelled "OhterButton" in the scene.
inline constexpr std::array<FooterButtonInfo, 6> kFooterButtons = {{
    {"MyPageButton", "mypage", "Images/icon_mypage_on", "Images/icon_mypage_off"},
    {"QuestButton", "field", "Images/icon_quest_on", "Images/icon_quest_off"},
    {"CharacterButton", "char_status", "Images/icon_character_on", "Images/icon_character_off"},
    {"GuildButton", "guild", "Images/icon_guild_on", "Images/icon_guild_off"},
    {"ShopButton", "shop", "Images/icon_shop_on", "Images/icon_shop_off"},
    {"OhterButton", "other", "Images/icon_other_on", "Images/icon_other_off"},
}};
