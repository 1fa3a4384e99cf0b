/*
 * Each frame's begin/end calls build a tree of nodes, which endFrame() turns into a flat list of
 * placed labels. Children lists own the nodes, while stack_ holds plain pointers to the open
 * groups, root at the bottom, and new content goes into the group on top. beginFrame() has to run
 * before a frame is described, or the previous frame's nodes are laid out again. Both snapshot()
 * and the presenter read the finished labels, not the tree.
 */
#include "engine/Overlay.h"

#include <algorithm>
#include <cstdio>

#include "engine/Trace.h"

namespace engine {

struct Overlay::Node {
    enum class Kind { Root, Area, Vertical, Space, Label };
    Kind kind = Kind::Root;
    Rect rect;  // areas: the screen rectangle
    std::string text;
    Color color;
    float width = 0;
    std::vector<std::unique_ptr<Node>> children;
};

Overlay::Overlay() { beginFrame(); }
Overlay::~Overlay() = default;

Overlay::Node* Overlay::open() { return stack_.back(); }

void Overlay::beginArea(const Rect& screenRect) {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Area;
    n->rect = screenRect;
    Node* raw = n.get();
    // Areas are placed on the screen, wherever they are begun.
    root_->children.push_back(std::move(n));
    // The plain pointer outlives the move and any growth of the children vector, because the node
    // itself stays put on the heap.
    stack_.push_back(raw);
}

void Overlay::endArea() {
    // Closes the innermost area together with any group left open inside it.
    for (std::size_t i = stack_.size(); i-- > 1;) {
        if (stack_[i]->kind == Node::Kind::Area) {
            // With root, area and vertical on the stack, the area is found at index 1 and only the
            // root remains. The loop stops before index 0, so the root is never closed.
            stack_.resize(i);
            return;
        }
    }
}

void Overlay::beginVertical() {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Vertical;
    Node* raw = n.get();
    open()->children.push_back(std::move(n));
    stack_.push_back(raw);
}

void Overlay::endVertical() {
    // Works only on the innermost group: with an area on top this does nothing, so a stray end
    // cannot close a group outside that area.
    if (stack_.size() > 1 && open()->kind == Node::Kind::Vertical) stack_.pop_back();
}

void Overlay::flexibleSpace() {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Space;
    open()->children.push_back(std::move(n));
}

void Overlay::label(std::string_view text, const Color& contentColor, float width) {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Label;
    n->text = std::string(text);
    n->color = contentColor;
    n->width = width;
    open()->children.push_back(std::move(n));
}

void Overlay::beginFrame() {
    // Keep the root: a frame that draws nothing then allocates nothing.
    if (root_) {
        root_->children.clear();
    } else {
        root_ = std::make_unique<Node>();
    }
    // Groups left open still have pointers here to nodes the clear has just destroyed, so the
    // stack must be reset after it.
    stack_.assign(1, root_.get());
}

bool Overlay::isFlexible(const Node& n) {
    if (n.kind == Node::Kind::Space) return true;
    // An area is not flexible even with spaces inside, since it takes no room in its parent.
    if (n.kind != Node::Kind::Vertical) return false;
    return std::any_of(n.children.begin(), n.children.end(), [](const auto& c) { return isFlexible(*c); });
}

float Overlay::fixedHeight(const Node& n) const {
    switch (n.kind) {
        case Node::Kind::Label:
            // Empty text still counts as one line; "a\nb" at the default line height gives 2 * 18
            // = 36.
            return static_cast<float>(1 + std::count(n.text.begin(), n.text.end(), '\n')) * lineHeight_;
        case Node::Kind::Vertical: {
            float h = 0;
            for (const auto& c : n.children) h += fixedHeight(*c);
            return h;
        }
        default: return 0;
    }
}

void Overlay::layoutGroup(const Node& group, const Rect& rect) {
    float fixed = 0;
    int flexible = 0;
    for (const auto& c : group.children) {
        fixed += fixedHeight(*c);
        if (isFlexible(*c)) ++flexible;
    }
    // For a height of 100 with one 18-high label between two spaces, each space gets (100 - 18) /
    // 2 = 41. Content taller than the group leaves a share of 0 and runs past the bottom edge.
    const float share = flexible > 0 ? std::max(0.0f, rect.height - fixed) / static_cast<float>(flexible) : 0.0f;
    float y = rect.y;
    for (const auto& c : group.children) {
        if (c->kind == Node::Kind::Area) {
            layoutGroup(*c, c->rect);
            continue;
        }
        // A nested group gets one share however many spaces it holds, and divides it among them in
        // its own layout call.
        const float h = fixedHeight(*c) + (isFlexible(*c) ? share : 0.0f);
        if (c->kind == Node::Kind::Label) {
            labels_.push_back({c->text, {rect.x, y, c->width > 0 ? c->width : rect.width, h}, c->color});
        } else if (c->kind == Node::Kind::Vertical) {
            layoutGroup(*c, {rect.x, y, rect.width, h});
        }
        y += h;
    }
}

void Overlay::endFrame(Trace& trace, std::uint64_t frame) {
    labels_.clear();
    // Content outside any area stacks from the top left corner with no room to spare.
    layoutGroup(*root_, {0, 0, 0, 0});
    if (labels_ != traced_) {
        // Updated even while tracing is off, so switching it on later emits nothing until the
        // labels next change.
        traced_ = labels_;
        if (trace.enabled()) {
            TraceFields items = TraceFields::array();
            for (const auto& l : labels_) {
                items.push_back({{"text", l.text},
                                 {"rect", {l.rect.x, l.rect.y, l.rect.width, l.rect.height}},
                                 {"color", {l.color.r, l.color.g, l.color.b, l.color.a}}});
            }
            trace.emit(frame, "overlay", {{"labels", items}});
        }
    }
    if (presenter_) presenter_(labels_);
}

std::string Overlay::snapshot() const {
    std::string out;
    char buf[160];
    for (const auto& l : labels_) {
        // Eight %g values of at most 12 characters each fit the buffer with the fixed words; the
        // text, of any length, is appended separately.
        std::snprintf(buf, sizeof buf, "label x=%g y=%g w=%g h=%g color=(%g,%g,%g,%g) \"", l.rect.x, l.rect.y,
                      l.rect.width, l.rect.height, l.color.r, l.color.g, l.color.b, l.color.a);
        out += buf;
        for (char c : l.text) {
            if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        out += "\"\n";
    }
    return out;
}

}  // namespace engine
