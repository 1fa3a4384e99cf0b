// The header status panel: copies the player character's status from the
// page host to its widgets on every frame.
#pragma once

#include "engine/Handle.h"
#include "engine/Widgets.h"
#include "kit/QuorvelSceneObject.h"

class HeaderAction : public QuorvelKit::QuorvelSceneObject {
public:
    engine::Handle<engine::Text> char_gold;
    engine::Handle<engine::Text> service_p;
    engine::Handle<engine::Text> charname;
    engine::Handle<engine::Text> jobname;
    engine::Handle<engine::Text> charlv;
    engine::Handle<engine::Slider> LIFESlider;
    engine::Handle<engine::Slider> MANASlider;
    engine::Handle<engine::Slider> EXPSlider;

    // Switches the drawing of the panel on or off.
    void SetVisible(bool status);

protected:
    void Update() override;
};
