// A list of listeners notified in the order they were added, with one rule
// for changes made while a notification runs:
//   - a listener added during a notification is first called by the next one;
//   - a listener removed during a notification is not called any more, not
//     even later in the same notification (its target may be going away);
//   - a listener may remove itself, or be removed, while it runs.
// Notifications may nest (a listener that notifies the same list again).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Contain.h"

namespace engine {

template <class... Args>
class Listeners {
public:
    using Fn = std::function<void(Args...)>;

    // Adds `fn`; the id removes it. `name` names it in the error line when a
    // contained notification catches an exception from it.
    int add(Fn fn, std::string name = {}) {
        const int id = nextId_++;
        entries_.push_back({id, std::make_shared<Fn>(std::move(fn)), std::move(name)});
        return id;
    }

    void remove(int id) {
        for (auto& e : entries_) {
            if (e.id == id) e.fn.reset();
        }
        dropRemoved();
    }

    void clear() {
        for (auto& e : entries_) e.fn.reset();
        dropRemoved();
    }

    std::size_t size() const {
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.fn != nullptr; }));
    }
    bool empty() const { return size() == 0; }

    // Calls every listener; an exception from one ends the notification.
    void notify(Args... args) {
        walk([&](const Fn& fn, std::size_t) { fn(args...); });
    }

    // Calls every listener; an exception from one becomes an error line
    // "<what> '<name>' failed: ..." ("<what> failed: ..." for an unnamed one)
    // and the next listener is called.
    void notifyContained(std::string_view what, Args... args) {
        walk([&](const Fn& fn, std::size_t i) {
            runContained([&] { fn(args...); },
                         [&] {
                             // Read after the call: the list may have grown meanwhile.
                             const std::string& name = entries_[i].name;
                             return name.empty() ? std::string(what) : std::string(what) + " '" + name + "'";
                         });
        });
    }

private:
    struct Entry {
        int id;
        std::shared_ptr<Fn> fn;  // shared: a running listener outlives its removal
        std::string name;
    };

    template <class Call>
    void walk(Call&& call) {
        struct Depth {
            Listeners& l;
            explicit Depth(Listeners& owner) : l(owner) { ++l.depth_; }
            ~Depth() {
                --l.depth_;
                l.dropRemoved();
            }
        } depth(*this);
        // Index walk over the listeners there when the notification began;
        // nothing is erased while a walk runs, so indexes stay put.
        const std::size_t n = entries_.size();
        for (std::size_t i = 0; i < n && i < entries_.size(); ++i) {
            std::shared_ptr<Fn> fn = entries_[i].fn;
            if (fn && *fn) call(*fn, i);
        }
    }

    void dropRemoved() {
        if (depth_ == 0) std::erase_if(entries_, [](const Entry& e) { return e.fn == nullptr; });
    }

    std::vector<Entry> entries_;
    int nextId_ = 1;
    int depth_ = 0;
};

}  // namespace engine
