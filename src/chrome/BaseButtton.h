// Base of a menu button: a click writes a log line and notifies the
// listeners of onClickListener in subscription order.
#pragma once

#include <functional>
#include <vector>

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
    struct Entry {
        int id;
        Listener fn;
    };
    std::vector<Entry> onClickListener;
    int nextId_ = 1;
};
