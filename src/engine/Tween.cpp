/*
 * Moves or scales a scene object toward a target over successive frames. Both entry points go
 * through one start routine, which resolves the parameter table against the object's current pose,
 * stops running tweens of the same kind and then adds a TweenRunner component. On each update the
 * runner adds up elapsed time, turns it into a progress from 0 to 1 and writes the eased value
 * into the object's transform. It stops itself after writing the end value.
 */
#include "engine/Tween.h"

#include <tweeny/easing.h>

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "engine/Trace.h"

namespace engine {

namespace {

// Token pasting forms both the enumerator and the tweeny object from one family name, so EaseType
// must spell its curves as tweeny does. The names p, a and b come from the enclosing function.
#define QUORVEL_EASE_FAMILY(f)                                         \
    case EaseType::f##In: return tweeny::easing::f##In.run(p, a, b);   \
    case EaseType::f##Out: return tweeny::easing::f##Out.run(p, a, b); \
    case EaseType::f##InOut: return tweeny::easing::f##InOut.run(p, a, b);

float runEase(EaseType t, float p, float a, float b) {
    switch (t) {
        case EaseType::linear:
            return tweeny::easing::linear.run(p, a, b);
            QUORVEL_EASE_FAMILY(quadratic)
            QUORVEL_EASE_FAMILY(cubic)
            QUORVEL_EASE_FAMILY(quartic)
            QUORVEL_EASE_FAMILY(quintic)
            QUORVEL_EASE_FAMILY(sinusoidal)
            QUORVEL_EASE_FAMILY(exponential)
            QUORVEL_EASE_FAMILY(circular)
            QUORVEL_EASE_FAMILY(bounce)
            QUORVEL_EASE_FAMILY(elastic)
            QUORVEL_EASE_FAMILY(back)
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return tweeny::easing::linear.run(p, a, b);
}

#undef QUORVEL_EASE_FAMILY

// Indexed by the numeric value of EaseType, so the order must match the enum: cubicIn is 4 and
// kEaseNames[4] is "cubicIn".
constexpr std::string_view kEaseNames[] = {
    "linear",           "quadraticIn",  "quadraticOut",  "quadraticInOut",  "cubicIn",       "cubicOut",
    "cubicInOut",       "quarticIn",    "quarticOut",    "quarticInOut",    "quinticIn",     "quinticOut",
    "quinticInOut",     "sinusoidalIn", "sinusoidalOut", "sinusoidalInOut", "exponentialIn", "exponentialOut",
    "exponentialInOut", "circularIn",   "circularOut",   "circularInOut",   "bounceIn",      "bounceOut",
    "bounceInOut",      "elasticIn",    "elasticOut",    "elasticInOut",    "backIn",        "backOut",
    "backInOut",
};

// Falls back to 0 with no current engine, so a runner can still be constructed then.
double realNow() {
    Engine* e = Engine::currentOrNull();
    return e != nullptr ? e->clock().realNow() : 0.0;
}

TraceFields traceArgs(const TweenArgs& args) {
    TraceFields t = TraceFields::object();
    for (const auto& [key, v] : args.entries()) {
        if (const auto* f = std::get_if<float>(&v)) {
            t[key] = *f;
        } else if (const auto* b = std::get_if<bool>(&v)) {
            t[key] = *b;
        } else {
            // With float and bool ruled out, only EaseType is left; a further alternative in Value
            // would make this std::get throw.
            t[key] = easeTypeName(std::get<EaseType>(v));
        }
    }
    return t;
}

void start(SceneObject& obj, TweenRunner::Kind kind, const TweenArgs& args) {
    // Scale is always treated as local, because Transform can set only a local scale.
    const bool local = kind == TweenRunner::Kind::Scale || args.flag("islocal");
    const Transform& t = obj.transform();
    const Vec3 from = kind == TweenRunner::Kind::Scale ? t.localScale() : (local ? t.localPosition() : t.position());
    // An axis without a float value takes its start as target: from (1, 2, 3) with only x = 5
    // gives (5, 2, 3).
    const Vec3 to{args.number("x").value_or(from.x), args.number("y").value_or(from.y),
                  args.number("z").value_or(from.z)};
    EaseType ease = EaseType::linear;
    if (const auto* v = args.find("easetype"); v != nullptr && std::holds_alternative<EaseType>(*v)) {
        ease = std::get<EaseType>(*v);
    }
    // This must run before the new runner is added, or that one would be stopped too. Runners of
    // the other kind carry on, so a move and a scale can overlap.
    for (const auto& c : obj.components()) {
        if (auto* r = dynamic_cast<TweenRunner*>(c.get()); r != nullptr && r->kind() == kind) r->stop();
    }
    if (traceEnabled()) {
        trace("tween", {{"object", obj.name()},
                        {"kind", kind == TweenRunner::Kind::Scale ? "scale-to" : "move-to"},
                        {"args", traceArgs(args)}});
    }
    // Kept apart from the target so that an axis left out is not written back to its start value
    // on each step.
    const glm::bvec3 axes{args.number("x").has_value(), args.number("y").has_value(), args.number("z").has_value()};
    // A time that is not a finite number counts as none: the target is reached at the first step.
    float seconds = args.number("time").value_or(0.0f);
    // A NaN would fail both end tests in Update, and infinity would never be reached, so the tween
    // would not finish.
    if (!std::isfinite(seconds)) seconds = 0.0f;
    obj.addComponent<TweenRunner>(kind, from, to, axes, seconds, ease, local, args.flag("ignoretimescale"));
}

}  // namespace

std::string_view easeTypeName(EaseType t) {
    // A negative value turns into a huge unsigned one, so the single upper bound check covers it.
    const auto i = static_cast<std::size_t>(t);
    return i < std::size(kEaseNames) ? kEaseNames[i] : "linear";
}

float ease(EaseType t, float progress, float from, float to) {
    // Progress is clamped, not the result, so back and elastic curves may still overshoot the two
    // ends.
    return runEase(t, std::clamp(progress, 0.0f, 1.0f), from, to);
}

// An existing key keeps its place and takes the new value, so keys stay unique.
TweenArgs& TweenArgs::set(std::string key, Value v) {
    for (auto& e : entries_) {
        if (e.first == key) {
            e.second = v;
            return *this;
        }
    }
    entries_.emplace_back(std::move(key), v);
    return *this;
}

// The pointer leads into entries_, so a later set that adds a key may invalidate it.
const TweenArgs::Value* TweenArgs::find(std::string_view key) const {
    for (const auto& e : entries_) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

std::optional<float> TweenArgs::number(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr || !std::holds_alternative<float>(*v)) return std::nullopt;
    return std::get<float>(*v);
}

// No conversion takes place: a float 1 under the key still reads as false.
bool TweenArgs::flag(std::string_view key) const {
    const Value* v = find(key);
    return v != nullptr && std::holds_alternative<bool>(*v) && std::get<bool>(*v);
}

namespace tween {

void moveTo(SceneObject& obj, const TweenArgs& args) { start(obj, TweenRunner::Kind::Move, args); }
void scaleTo(SceneObject& obj, const TweenArgs& args) { start(obj, TweenRunner::Kind::Scale, args); }

}  // namespace tween

// lastReal_ is taken here so that the first real-time step counts from the tween's creation.
TweenRunner::TweenRunner(Kind kind, Vec3 from, Vec3 to, glm::bvec3 axes, float seconds, EaseType ease, bool local,
                         bool realTime)
    : kind_(kind),
      from_(from),
      to_(to),
      axes_(axes),
      seconds_(seconds),
      ease_(ease),
      local_(local),
      realTime_(realTime),
      lastReal_(realNow()) {}

// The flag is set before the destroy request, so a repeated call or a later Update does nothing.
void TweenRunner::stop() {
    if (stopped_) return;
    stopped_ = true;
    sceneObject().scene().destroy(*this);
}

void TweenRunner::Update() {
    if (stopped_) return;
    Engine::current().wantFrames();  // a step on every frame until the end
    if (realTime_) {
        const double now = realNow();
        elapsed_ += now - lastReal_;
        lastReal_ = now;
    } else {
        elapsed_ += Engine::current().clock().deltaTime();
    }
    // For seconds_ = 2 and elapsed_ = 0.5 the progress is 0.25. A duration of 0 or less counts as
    // done at once, which also keeps the division below from running with zero.
    const bool done = seconds_ <= 0 || elapsed_ >= seconds_;
    apply(done ? 1.0f : static_cast<float>(elapsed_ / seconds_));
    if (done) stop();
}

void TweenRunner::apply(float progress) {
    Transform& t = sceneObject().transform();
    // Starting from the current value lets changes made elsewhere to the untweened axes survive
    // the write below.
    Vec3 v = kind_ == Kind::Scale ? t.localScale() : (local_ ? t.localPosition() : t.position());
    for (int i = 0; i < 3; ++i) {
        if (!axes_[i]) continue;
        // The end is the exact target, whatever the curve gives at 1.
        v[i] = progress >= 1.0f ? to_[i] : ease(ease_, progress, from_[i], to_[i]);
    }
    if (kind_ == Kind::Scale) {
        t.setLocalScale(v);
    } else if (local_) {
        t.setLocalPosition(v);
    } else {
        t.setPosition(v);
    }
}

}  // namespace engine
