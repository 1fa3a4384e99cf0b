/*
 * Setters for the widget values that a host draws. Each compares the new value with the stored one
 * and reports through traceWidget only on a difference, after storing it. Sprites are looked up in
 * the current engine's resources, and a failed lookup clears the image.
 */
#include "engine/Widgets.h"

#include <cmath>

#include "engine/Engine.h"
#include "engine/Trace.h"

namespace engine {

namespace {
void traceWidget(const Component& c, const char* kind, TraceFields value) {
    if (!traceEnabled()) return;
    trace("widget", {{"object", c.objectName()}, {"kind", kind}, {"value", std::move(value)}});
}
}  // namespace

void Renderer::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    traceWidget(*this, "renderer", on);
}

void Text::setText(std::string_view t) {
    if (t == text_) return;
    text_.assign(t);
    traceWidget(*this, "text", text_);
}

void Slider::setRange(float minValue, float maxValue) {
    min_ = minValue;
    max_ = maxValue < minValue ? minValue : maxValue;
    // Clamps the kept value again: with 8 stored, a new range of 0 to 5 moves it to 5 and traces
    // that.
    setValue(value_);
}

void Slider::setValue(float v) {
    // NaN must go first: it compares false with everything, so it would pass both clamps and be
    // stored.
    if (std::isnan(v)) v = min_;
    if (v < min_) v = min_;
    if (v > max_) v = max_;
    if (v == value_) return;
    value_ = v;
    traceWidget(*this, "slider", value_);
}

std::optional<Sprite> loadSprite(std::string_view resourcePath) {
    const auto& file = Engine::current().resources().findFileCached(resourcePath, ResourceKind::Sprite);
    if (!file) return std::nullopt;
    return Sprite{std::string(resourcePath), *file};
}

void Image::setSprite(std::optional<Sprite> s) {
    // Compared before the move below empties s. Two absent sprites count as equal, and the new
    // sprite is stored even when the paths match.
    const bool same = (!s && !sprite_) || (s && sprite_ && s->resourcePath == sprite_->resourcePath);
    sprite_ = std::move(s);
    if (same) return;
    traceWidget(*this, "image", sprite_ ? TraceFields(sprite_->resourcePath) : TraceFields(nullptr));
}

void Image::setSpriteFromResource(std::string_view resourcePath) { setSprite(loadSprite(resourcePath)); }

void Button::click() {
    // Each handler runs contained: one that throws does not keep the next from running.
    if (!handlers_.empty()) handlers_.notifyContained(describeHook("click handler"));
}

}  // namespace engine
