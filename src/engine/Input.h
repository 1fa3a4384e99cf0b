// Key state as the host reports it. A key is "down" from the host's key-down
// until its key-up; getKey() is true in every frame in between. getKeyDown()
// is true in the one frame that follows a key-down (a press), even when the
// key was released again before that frame ran; a repeated key-down while
// the key is still held is not a new press.
#pragma once

#include <array>
#include <cstddef>

namespace engine {

enum class Key : std::size_t { Escape, Count };

class Input {
public:
    bool getKey(Key k) const { return down_[index(k)]; }
    bool getKeyDown(Key k) const { return pressed_[index(k)]; }
    void setKey(Key k, bool down) {
        if (down && !down_[index(k)]) pressed_[index(k)] = true;
        down_[index(k)] = down;
    }
    bool anyDown() const {
        for (bool d : down_)
            if (d) return true;
        return false;
    }
    // Called by the engine at the end of each frame: presses seen by that
    // frame are used up.
    void endFrame() { pressed_.fill(false); }

private:
    static constexpr std::size_t index(Key k) { return static_cast<std::size_t>(k); }
    std::array<bool, static_cast<std::size_t>(Key::Count)> down_{};
    std::array<bool, static_cast<std::size_t>(Key::Count)> pressed_{};
};

}  // namespace engine
