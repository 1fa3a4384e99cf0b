// The footer menu of six buttons. Its icons are set by the page host's
// highlight message and its position is owned by the page host; the footer
// itself only switches its drawing on or off.
#pragma once

#include "chrome/BaseButtton.h"
#include "engine/Handle.h"
#include "kit/QuorvelSceneObject.h"

class FooterAction : public QuorvelKit::QuorvelSceneObject {
public:
    engine::Handle<BaseButtton> MyPageButton;
    engine::Handle<BaseButtton> QuestButton;
    engine::Handle<BaseButtton> CharacterButton;
    engine::Handle<BaseButtton> GuildButton;
    engine::Handle<BaseButtton> ShopButton;
    engine::Handle<BaseButtton> OtherButton;  // on the object named "OhterButton"

    void SetVisible(bool status);
};
