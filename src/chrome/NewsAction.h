// The news line: shows the page host's news text on every frame.
#pragma once

#include "engine/Handle.h"
#include "engine/Widgets.h"
#include "kit/QuorvelSceneObject.h"

class NewsAction : public QuorvelKit::QuorvelSceneObject {
public:
    engine::Handle<engine::Text> news_text;

protected:
    void Update() override;
};
