// Base of a menu button: a click writes a log line and notifies the
// listeners of onClickListener in subscription order.
#pragma once

#include <functional>

#include "engine/Listeners.h"
#include "kit/QuorvelSceneObject.h"

class BaseButtton : public QuorvelKit::QuorvelSceneObject {
public:
    using Listener = std::function<void()>;
    // Returns an id for Unsubscribe.
    int Subscribe(Listener listener);
    void Unsubscribe(int id);
    // The entry a button's click is wired to in the scene.
    void OnClickBaseButton();

private:
    // A listener added while the listeners run is called from the next
    // click on; one removed while they run is not called any more.
    engine::Listeners<> onClickListener;
};
