// Relays a double click on its object to a listener. Recognising a double
// click is the input handling's business.
#pragma once

#include <functional>

#include "engine/Component.h"
#include "engine/Pointer.h"

class DoubleClick : public engine::Component, public engine::PointerHandler {
public:
    std::function<void()> doubleClickListener;

    void OnDoubleClick();
    void onPointerDoubleClick() override { OnDoubleClick(); }
};
