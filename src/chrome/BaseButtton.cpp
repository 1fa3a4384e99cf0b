#include "chrome/BaseButtton.h"

#include <string>

#include "engine/Log.h"

int BaseButtton::Subscribe(Listener listener) {
    const int id = nextId_++;
    onClickListener.push_back({id, std::move(listener)});
    return id;
}

void BaseButtton::Unsubscribe(int id) {
    std::erase_if(onClickListener, [id](const Entry& e) { return e.id == id; });
}

void BaseButtton::OnClickBaseButton() {
    engine::logInfo(objectName() + " onClickListener");
    // A listener may subscribe or unsubscribe: notify a copy.
    const auto listeners = onClickListener;
    for (const auto& e : listeners) {
        if (e.fn) e.fn();
    }
}
