// UI widgets as engine data: what a host draws, kept as plain values on
// components so that the client writes them and any host (headless, desktop)
// reads them.
//
// Every change of a shown value is one trace event ("widget"), emitted only
// when the value really changes, so writing the same value on every frame
// costs a comparison and nothing else.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Listeners.h"
#include "engine/Pointer.h"

namespace engine {

// The root of a UI: widgets below it are laid out in canvas units; the scale
// factor maps canvas units to screen pixels.
class Canvas : public Component {
public:
    float scaleFactor = 1.0f;
};

// Whether the object is drawn at all.
class Renderer : public Component {
public:
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

private:
    bool enabled_ = true;
};

// A line of text.
class Text : public Component {
public:
    const std::string& text() const { return text_; }
    void setText(std::string_view t);

private:
    std::string text_;
};

// A bar filled from minValue to maxValue; the value always stays in range.
class Slider : public Component {
public:
    Slider() = default;
    Slider(float minValue, float maxValue) : min_(minValue), max_(maxValue) {}

    float minValue() const { return min_; }
    float maxValue() const { return max_; }
    void setRange(float minValue, float maxValue);
    float value() const { return value_; }
    // Clamps into [minValue, maxValue]; a NaN counts as minValue.
    void setValue(float v);

private:
    float min_ = 0.0f;
    float max_ = 1.0f;
    float value_ = 0.0f;
};

// A picture loaded by resource path ("Images/icon_mypage_on").
struct Sprite {
    std::string resourcePath;
    std::filesystem::path file;
};

class Image : public Component {
public:
    const std::optional<Sprite>& sprite() const { return sprite_; }
    void setSprite(std::optional<Sprite> s);
    // Loads the sprite at `resourcePath`: a missing resource, or one of
    // another kind, leaves the image with no sprite.
    void setSpriteFromResource(std::string_view resourcePath);

private:
    std::optional<Sprite> sprite_;
};

// A clickable widget: its click runs the handlers wired to it in the scene,
// in the order they were added.
class Button : public Component, public PointerHandler {
public:
    void addClickHandler(std::function<void()> handler) { handlers_.add(std::move(handler)); }
    void click();
    void onPointerClick() override { click(); }

private:
    Listeners<> handlers_;
};

// The sprite at a resource path, or nothing (missing, or not a sprite).
std::optional<Sprite> loadSprite(std::string_view resourcePath);

}  // namespace engine
