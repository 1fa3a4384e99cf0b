// An immediate-mode overlay: text drawn over the screen, described anew on
// every frame by the late hooks that want it drawn.
//
//   overlay.beginArea({15, 930, 1080, 1920});
//   overlay.beginVertical();
//   overlay.flexibleSpace();
//   overlay.label("Memory : ...", {0, 1, 1, 1}, 1080);
//   overlay.flexibleSpace();
//   overlay.endVertical();
//   overlay.endArea();
//
// The engine clears the description before the late hooks of a frame and
// lays it out after them. Layout: an area stacks its content top to bottom
// like a vertical group; a label is as high as its lines (line count times
// the line height) and as wide as asked (0: the group's width); flexible
// spaces, and groups that hold one, share the height left over equally.
// Groups left open at the end of a frame are closed there; an end without a
// begin is ignored.
//
// What was laid out is kept until the next frame: the headless host reads it
// as a snapshot text, the trace gets an "overlay" event whenever it differs
// from the previous frame's, and a presenter (the desktop host) is handed it
// every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Trace;

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One laid-out label: its text, where it goes on the screen, its colour.
struct OverlayLabel {
    std::string text;
    Rect rect;
    Color color;
    friend bool operator==(const OverlayLabel&, const OverlayLabel&) = default;
};

class Overlay {
public:
    using Presenter = std::function<void(const std::vector<OverlayLabel>&)>;

    static constexpr float kDefaultLineHeight = 18.0f;

    Overlay();
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    void beginArea(const Rect& screenRect);
    void endArea();
    void beginVertical();
    void endVertical();
    void flexibleSpace();
    void label(std::string_view text, const Color& contentColor, float width = 0);

    // The labels laid out at the end of the last frame, in drawing order.
    const std::vector<OverlayLabel>& labels() const { return labels_; }
    // One line per label: label x=.. y=.. w=.. h=.. color=(r,g,b,a) "text"
    // (line feeds in the text written as \n).
    std::string snapshot() const;

    void setLineHeight(float pixels) { lineHeight_ = pixels; }
    float lineHeight() const { return lineHeight_; }
    void setPresenter(Presenter p) { presenter_ = std::move(p); }

    // Frame phases, run by the engine around the late hooks.
    void beginFrame();
    void endFrame(Trace& trace, std::uint64_t frame);

private:
    struct Node;
    void layoutGroup(const Node& group, const Rect& rect);
    float fixedHeight(const Node& n) const;
    static bool isFlexible(const Node& n);
    Node* open();

    std::unique_ptr<Node> root_;
    std::vector<Node*> stack_;
    std::vector<OverlayLabel> labels_;
    std::vector<OverlayLabel> traced_;
    float lineHeight_ = kDefaultLineHeight;
    Presenter presenter_;
};

}  // namespace engine
