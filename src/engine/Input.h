// Key state as the host reports it. A key is "down" from the host's key-down
// until its key-up; getKey() is true in every frame in between.
#pragma once

#include <array>
#include <cstddef>

namespace engine {

enum class Key : std::size_t { Escape, Count };

class Input {
public:
    bool getKey(Key k) const { return down_[static_cast<std::size_t>(k)]; }
    void setKey(Key k, bool down) { down_[static_cast<std::size_t>(k)] = down; }

private:
    std::array<bool, static_cast<std::size_t>(Key::Count)> down_{};
};

}  // namespace engine
