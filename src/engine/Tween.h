// Tweens: a scene object's position or scale moved to a target over time.
//
// A tween is started with a parameter table of named values:
//   "x", "y", "z"       the target (float); an axis left out keeps its value
//   "time"              seconds to reach the target (float; 0 or less, or not a
//                       finite number: at the first step)
//   "easetype"          the easing curve (EaseType)
//   "islocal"           move the local position instead of the world one (bool)
//   "ignoretimescale"   run on real time instead of the game clock (bool)
// Unknown keys, and values of the wrong kind, are ignored.
//
// The tween starts from the object's value at the call and advances once per
// frame, in the frame's per-frame step, on the game clock (stopped when the
// time scale is 0) or on real time. It runs as a component on the object, so
// it ends with the object; a new tween of the same kind (move or scale) on an
// object replaces the one running there. The easing curves are tweeny's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"

namespace engine {

class SceneObject;

// The easing curves, in tweeny's families: each but linear comes as In
// (accelerating), Out (decelerating) and InOut.
enum class EaseType {
    linear,
    quadraticIn,
    quadraticOut,
    quadraticInOut,
    cubicIn,
    cubicOut,
    cubicInOut,
    quarticIn,
    quarticOut,
    quarticInOut,
    quinticIn,
    quinticOut,
    quinticInOut,
    sinusoidalIn,
    sinusoidalOut,
    sinusoidalInOut,
    exponentialIn,
    exponentialOut,
    exponentialInOut,
    circularIn,
    circularOut,
    circularInOut,
    bounceIn,
    bounceOut,
    bounceInOut,
    elasticIn,
    elasticOut,
    elasticInOut,
    backIn,
    backOut,
    backInOut,
};

std::string_view easeTypeName(EaseType t);
// The eased value between `from` and `to` at `progress` (0 to 1).
float ease(EaseType t, float progress, float from, float to);

// A parameter table: named values kept in the order they were put in.
class TweenArgs {
public:
    using Value = std::variant<float, bool, EaseType>;

    TweenArgs& set(std::string key, Value v);
    const Value* find(std::string_view key) const;
    std::optional<float> number(std::string_view key) const;
    bool flag(std::string_view key) const;
    const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, Value>> entries_;
};

namespace tween {

void moveTo(SceneObject& obj, const TweenArgs& args);
void scaleTo(SceneObject& obj, const TweenArgs& args);

}  // namespace tween

// The component that runs one tween on its object.
class TweenRunner : public Component {
public:
    enum class Kind { Move, Scale };

    // `axes` says which of x, y, z the tween moves; the others are left alone.
    TweenRunner(Kind kind, Vec3 from, Vec3 to, glm::bvec3 axes, float seconds, EaseType ease, bool local,
                bool realTime);
    Kind kind() const { return kind_; }
    // Stops the tween where it is.
    void stop();

protected:
    void Update() override;

private:
    void apply(float progress);

    Kind kind_;
    Vec3 from_;
    Vec3 to_;
    glm::bvec3 axes_;
    float seconds_;
    EaseType ease_;
    bool local_;
    bool realTime_;
    double elapsed_ = 0;
    double lastReal_ = 0;
    bool stopped_ = false;
};

}  // namespace engine
