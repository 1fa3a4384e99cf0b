/*
 * Turns a ChromeModel into cairo drawing and turns window points back into the names of what lies
 * under them. Three small placement functions give each panel's pixel rectangle, and painting,
 * change detection and hit tests all use them, so clicks follow a panel wherever its offset moves
 * it. Each entry point takes the model's scale when it is above zero and otherwise derives one
 * from the window size. A repaint can be limited by clipping to the changed rectangles, since
 * panels outside the clip are skipped. The painter keeps the loaded icons and the ticker's cycle
 * length between frames; the scroll position must be set before painting, while whether the line
 * scrolls is known only after its row was drawn.
 */
#include "platform/gtk/ChromePainter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/GameStyle.h"
#include "platform/gtk/PurchaseMarks.h"

namespace platform::gtk {

namespace {

// The footer band holds the news row above the buttons, so the buttons get what is left: 131 - 38
// = 93 canvas units.
constexpr double kButtonsHeight = kFooterHeight - kNewsHeight;

void setRgb(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Adds the path only; the caller fills, strokes or clips it. The radius is cut to half the shorter
// side, so passing h / 2 gives a pill shape and a small box never gets overlapping corners.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    // Without a new sub-path, cairo_arc would draw a line from any current point left by earlier
    // drawing to the first corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A layout of `text` in the game's font at `sizePx` (the caller unrefs it).
PangoLayout* gameTextLayout(cairo_t* cr, const std::string& text, double sizePx, bool bold) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kGameFontFamily);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in pixels rather than points, so the text ignores the font resolution
    // and stays in step with the boxes around it. Pango counts in 1/PANGO_SCALE units, and the
    // size is held at one pixel or more.
    pango_font_description_set_absolute_size(font, std::max(1.0, sizePx) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // The length is in bytes, not characters, as Pango expects for UTF-8.
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}

// Draws `text` with its top left at (x, y), at most `maxWidth` wide (ends
// with an ellipsis when longer); returns the drawn width.
double drawText(cairo_t* cr, const std::string& text, double x, double y, double sizePx, bool bold, Rgb color,
                double maxWidth = -1, bool alignRight = false) {
    // With alignRight, x is the right edge instead of the left one. The returned width is measured
    // after any shortening, so callers can place an icon or the next text right beside what is
    // really seen.
    PangoLayout* layout = gameTextLayout(cr, text, sizePx, bold);
    // A limit of zero or less means no limit at all, so callers that compute one must keep it
    // positive or long text runs on unchecked.
    if (maxWidth > 0) {
        pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    const double left = alignRight ? x - w : x;
    // Soft shadow keeps light text readable on the gradient.
    cairo_move_to(cr, left + std::max(1.0, sizePx / 16), y + std::max(1.0, sizePx / 16));
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    pango_cairo_show_layout(cr, layout);
    // The same layout is shown a second time over its shadow, so both copies break off at the same
    // place.
    cairo_move_to(cr, left, y);
    setRgb(cr, color);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return w;
}

// The width of `text` drawn at `sizePx`.
double textWidth(cairo_t* cr, const std::string& text, double sizePx, bool bold) {
    PangoLayout* layout = gameTextLayout(cr, text, sizePx, bold);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return w;
}

// Only sets the source; the caller fills or paints afterwards. The coordinates are those in force
// at the call, so a panel translates first and then passes 0 to its own height.
void verticalGradient(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, p);
    // The context holds its own reference to the pattern, so it can be released here and still be
    // used by the caller's fill.
    cairo_pattern_destroy(p);
}

// y is the middle of the line, not its top. The gold fades in over the first fifth and out over
// the last: across 720 pixels it is solid from 144 to 576.
void goldLine(cairo_t* cr, double x0, double x1, double y, double width) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x0, 0, x1, 0);
    cairo_pattern_add_color_stop_rgba(p, 0.0, kGold.r, kGold.g, kGold.b, 0.0);
    cairo_pattern_add_color_stop_rgba(p, 0.2, kGold.r, kGold.g, kGold.b, 1.0);
    cairo_pattern_add_color_stop_rgba(p, 0.8, kGold.r, kGold.g, kGold.b, 1.0);
    cairo_pattern_add_color_stop_rgba(p, 1.0, kGold.r, kGold.g, kGold.b, 0.0);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, x0, y - width / 2, x1 - x0, width);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// One status bar: dark trough, coloured fill (0 to 1), its label inside.
void drawBar(cairo_t* cr, double x, double y, double w, double h, double fill, Rgb color, const char* label, double s) {
    // The finite test comes first because std::clamp passes NaN through; a NaN or infinite value
    // shows as an empty bar.
    fill = std::isfinite(fill) ? std::clamp(fill, 0.0, 1.0) : 0.0;
    roundedRect(cr, x, y, w, h, h / 2);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.55);
    cairo_fill_preserve(cr);
    setRgb(cr, kGoldDeep, 0.9);
    cairo_set_line_width(cr, std::max(1.0, 2 * s));
    cairo_stroke(cr);
    if (fill > 0) {
        const double inset = std::max(1.0, 3 * s);
        // The fill is a plain rectangle cut by the rounded trough: its left end is round, and its
        // right edge stays straight until the bar is nearly full. The restore below drops the
        // clip, which would otherwise cut off the label and the rest of the header.
        cairo_save(cr);
        roundedRect(cr, x + inset, y + inset, w - 2 * inset, h - 2 * inset, (h - 2 * inset) / 2);
        cairo_clip(cr);
        cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
        cairo_pattern_add_color_stop_rgb(p, 0, std::min(1.0, color.r + 0.25), std::min(1.0, color.g + 0.25),
                                         std::min(1.0, color.b + 0.25));
        cairo_pattern_add_color_stop_rgb(p, 1, color.r * 0.7, color.g * 0.7, color.b * 0.7);
        cairo_set_source(cr, p);
        // Only the inner width is scaled. A bar 200 wide with an inset of 3 and a fill of 0.5 is
        // coloured for 97 pixels.
        cairo_rectangle(cr, x + inset, y + inset, (w - 2 * inset) * fill, h - 2 * inset);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
        cairo_restore(cr);
    }
    drawText(cr, label, x + h * 0.6, y + h * 0.12, h * 0.62, true, kText);
}

void coin(cairo_t* cr, double cx, double cy, double r) {
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    // The inner circle is shifted up and to the left, which puts the highlight there and makes the
    // disc look round.
    cairo_pattern_t* p = cairo_pattern_create_radial(cx - r / 3, cy - r / 3, r / 5, cx, cy, r);
    cairo_pattern_add_color_stop_rgb(p, 0, 1.0, 0.93, 0.6);
    cairo_pattern_add_color_stop_rgb(p, 1, kGoldDeep.r, kGoldDeep.g, kGoldDeep.b);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// A four-cornered shape with its widest point a little above the centre, 1.7 r across and 2 r
// high, shaded from pale to deep blue.
void gem(cairo_t* cr, double cx, double cy, double r) {
    cairo_move_to(cr, cx, cy - r);
    cairo_line_to(cr, cx + r * 0.85, cy - r * 0.2);
    cairo_line_to(cr, cx, cy + r);
    cairo_line_to(cr, cx - r * 0.85, cy - r * 0.2);
    cairo_close_path(cr);
    cairo_pattern_t* p = cairo_pattern_create_linear(cx, cy - r, cx, cy + r);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.65, 0.92, 1.0);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.16, 0.40, 0.85);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// A rectangle in window pixels with fractional edges. The left and top edges belong to it and the
// right and bottom ones do not, so a point on the border of two neighbours hits just one, and
// rectangles that merely touch do not intersect.
struct Rect {
    double x, y, w, h;
    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool intersects(double x0, double y0, double x1, double y1) const {
        return x < x1 && x + w > x0 && y < y1 && y + h > y0;
    }
    // The whole pixels it touches, one more on each side for antialiasing.
    cairo_rectangle_int_t pixels() const {
        // For x = 10.4 and w = 5.2 the left is 10 - 1 = 9 and the right end is 16 + 1 = 17, so 8
        // pixels are covered. The result is not cut to the window and may have negative
        // coordinates.
        const int left = static_cast<int>(std::floor(x)) - 1, top = static_cast<int>(std::floor(y)) - 1;
        return {left, top, static_cast<int>(std::ceil(x + w)) + 1 - left, static_cast<int>(std::ceil(y + h)) + 1 - top};
    }
};

Rect headerRect(const ChromeModel::Panel& p, double s, int width) {
    return {p.offsetX * s, -p.offsetY * s, static_cast<double>(width), kHeaderHeight * s};
}
// Measured from the window's bottom edge: at scale 1 in a window 1280 high, the row spans 1149 to
// 1187 and the buttons follow directly below.
Rect newsRect(const ChromeModel::Panel& p, double s, int width, int height) {
    return {p.offsetX * s, height - kFooterHeight * s - p.offsetY * s, static_cast<double>(width), kNewsHeight * s};
}
// Ends at the window's bottom edge when the panel has not moved.
Rect footerRect(const ChromeModel::Panel& p, double s, int width, int height) {
    return {p.offsetX * s, height - kButtonsHeight * s - p.offsetY * s, static_cast<double>(width), kButtonsHeight * s};
}

}  // namespace

// Does not look at whether the panel is present; an absent one still gets the place its offsets
// describe, so callers have to check that themselves.
cairo_rectangle_t chromePartArea(const ChromeModel& model, ChromePart part, int width, int height) {
    const double s = model.scale > 0 ? model.scale : canvasScale(width, height);
    Rect r{};
    switch (part) {
        case ChromePart::Header: r = headerRect(model.header.panel, s, width); break;
        case ChromePart::News: r = newsRect(model.news.panel, s, width, height); break;
        case ChromePart::Footer: r = footerRect(model.footer.panel, s, width, height); break;
    }
    return {r.x, r.y, r.w, r.h};
}

double canvasScale(int width, int height) {
    // A window without a size yet gives 1 rather than 0, because the scale is also used as a
    // divisor, as in markAt().
    if (width <= 0 || height <= 0) return 1.0;
    // The tighter side decides: 1440 x 1280 gives min(2, 1) = 1, and 360 x 1280 gives min(0.5, 1)
    // = 0.5.
    return std::min(width / kCanvasWidth, height / kCanvasHeight);
}

// Guesses by proportion, then steps down half a pixel at a time. Text 400 wide at size 30 with
// room for 300 starts at 22.5 and shrinks further only if it still measures too wide. At the
// minimum size the text may still not fit, so callers also pass the limit to drawText(), which
// shortens it.
double fitTextSize(cairo_t* cr, const std::string& text, double sizePx, double minSizePx, double maxWidth, bool bold) {
    if (text.empty() || maxWidth <= 0) return sizePx;
    const double w = textWidth(cr, text, sizePx, bold);
    if (w <= maxWidth) return sizePx;
    // Text width grows with the size, nearly in proportion; one more
    // measure settles the rounding of the glyphs.
    double size = std::max(minSizePx, sizePx * maxWidth / w);
    while (size > minSizePx && textWidth(cr, text, size, bold) > maxWidth) size = std::max(minSizePx, size - 0.5);
    return size;
}

ChromePainter::~ChromePainter() {
    // The map owns its surfaces; null entries stand for images that could not be loaded.
    for (auto& [file, surface] : icons_) {
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
}

// The returned surface belongs to the cache, so callers must not destroy it. It is null for an
// empty name or an image that failed to load.
cairo_surface_t* ChromePainter::icon(const std::string& file) {
    if (file.empty()) return nullptr;
    auto it = icons_.find(file);
    if (it != icons_.end()) return it->second;
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    // Cairo reports a failed load through the status of the surface it returns, not with a null
    // pointer, and that error surface has to be released too.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        s = nullptr;
    }
    // Failures are stored as null as well, so a missing file is tried once and not again at each
    // frame. An image that changes on disk under the same name is not reloaded.
    icons_.emplace(file, s);
    return s;
}

void ChromePainter::paint(cairo_t* cr, const ChromeModel& model, int width, int height) {
    const double s = model.scale > 0 ? model.scale : canvasScale(width, height);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The clip's bounding box decides which panels to draw. The background goes first because the
    // panels lie over it.
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    paintBackground(cr, width, height);
    if (model.header.panel.present && headerRect(model.header.panel, s, width).intersects(x0, y0, x1, y1))
        paintHeader(cr, model.header, s, width);
    // A news row left out keeps what it found last about its line (whether
    // it runs as a ticker): the row is drawn whenever its line changes.
    if (!model.news.panel.present) {
        // With the panel absent there is no line to run, so newsScrolls() turns false.
        newsCycle_ = 0;
    } else if (newsRect(model.news.panel, s, width, height).intersects(x0, y0, x1, y1)) {
        paintNews(cr, model.news, s, width, height);
    }
    if (model.footer.panel.present && footerRect(model.footer.panel, s, width, height).intersects(x0, y0, x1, y1))
        paintFooter(cr, model.footer, s, width, height);
}

// Compares the parts that this painter draws; a change in the purchase part alone gives an empty
// list. The rectangles may overlap or lie outside the window.
std::vector<cairo_rectangle_int_t> ChromePainter::changedAreas(const ChromeModel& before, const ChromeModel& after,
                                                               int width, int height) const {
    std::vector<cairo_rectangle_int_t> out;
    // Every position depends on the scale, so nothing smaller than the window would do. Past this
    // point both models share one scale, and one value of s serves for both.
    if (before.scale != after.scale) {
        out.push_back({0, 0, width, height});
        return out;
    }
    const double s = after.scale > 0 ? after.scale : canvasScale(width, height);
    if (before.header != after.header) {
        out.push_back(headerRect(before.header.panel, s, width).pixels());
        // A panel that moved needs its old place cleared and its new one drawn; when only the
        // content changed, the single rectangle above is enough.
        if (after.header.panel != before.header.panel) out.push_back(headerRect(after.header.panel, s, width).pixels());
    }
    if (before.news != after.news) {
        out.push_back(newsRect(before.news.panel, s, width, height).pixels());
        if (after.news.panel != before.news.panel) out.push_back(newsRect(after.news.panel, s, width, height).pixels());
    }
    // A footer that moved or appeared is redrawn as a whole, and its buttons need no separate
    // look.
    if (before.footer.panel != after.footer.panel) {
        out.push_back(footerRect(before.footer.panel, s, width, height).pixels());
        out.push_back(footerRect(after.footer.panel, s, width, height).pixels());
    } else if (before.footer != after.footer) {
        // Only the buttons that changed: each one's cell.
        const Rect r = footerRect(after.footer.panel, s, width, height);
        for (std::size_t i = 0; i < after.footer.buttons.size(); ++i) {
            if (before.footer.buttons[i] == after.footer.buttons[i]) continue;
            // Button 2 in a row 720 wide has the cell from 240 to 360, which becomes pixels 239 to
            // 361. The split into sixths has to match paintFooter() and buttonAt().
            out.push_back(Rect{r.x + i * r.w / 6, r.y, r.w / 6, r.h}.pixels());
        }
    }
    return out;
}

void ChromePainter::paintBackground(cairo_t* cr, int width, int height) {
    verticalGradient(cr, 0, height, kNavyTop, kNavyBottom);
    cairo_paint(cr);
    // A faint emblem in the middle: what shows while no page is visible.
    const double s = canvasScale(width, height);
    // The emblem uses the window's own scale rather than the model's, so it stays centred and in
    // proportion to the window.
    const double cx = width / 2.0, cy = height / 2.0, r = 100 * s;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    // A box around the circle and the word below it, reaching from 120 s above the centre to 190 s
    // below. Repaints that miss it, such as a ticker step, skip the text layout. Anything drawn
    // larger here needs a larger box, or partial repaints would leave pieces out.
    if (!Rect{cx - 2.5 * r, cy - 1.2 * r, 5 * r, 2.2 * r + 90 * s}.intersects(x0, y0, x1, y1)) return;
    cairo_set_line_width(cr, std::max(1.0, 5 * s));
    setRgb(cr, kGold, 0.18);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_move_to(cr, cx, cy - r * 0.7);
    cairo_line_to(cr, cx + r * 0.18, cy + r * 0.35);
    cairo_line_to(cr, cx, cy + r * 0.55);
    cairo_line_to(cr, cx - r * 0.18, cy + r * 0.35);
    cairo_close_path(cr);
    cairo_fill(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Serif Bold");
    pango_font_description_set_absolute_size(font, std::max(1.0, 44 * s) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, "QUORVEL", -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_move_to(cr, cx - w / 2.0, cy + r + 20 * s);
    setRgb(cr, kGold, 0.30);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void ChromePainter::paintHeader(cairo_t* cr, const ChromeModel::Header& h, double s, int width) {
    const Rect r = headerRect(h.panel, s, width);
    // Moved up out of the window: nothing to draw.
    if (r.y + r.h <= 0) return;
    cairo_save(cr);
    // From here on coordinates are relative to the panel. The gradients, rows and marks rely on
    // this, and the matching restore at the end undoes it.
    cairo_translate(cr, r.x, r.y);
    verticalGradient(cr, 0, r.h, {0.145, 0.125, 0.259}, {0.055, 0.063, 0.145});
    cairo_rectangle(cr, 0, 0, r.w, r.h);
    cairo_fill(cr);
    goldLine(cr, 0, r.w, r.h - 2 * s, std::max(1.0, 3 * s));

    const double pad = 18 * s;
    const double row1 = 12 * s, size1 = 30 * s;
    const double row2 = 52 * s, size2 = 24 * s;
    // Right column: gold on the first row, service points on the second.
    const double right = r.w - pad;
    // A long value gets smaller text before it is cut (centred on its row).
    const double goldSize = fitTextSize(cr, h.gold, size1, size1 * 0.6, 300 * s, true);
    const double goldW =
        drawText(cr, h.gold, right, row1 + (size1 - goldSize) * 0.6, goldSize, true, kGold, 300 * s, true);
    // Placed from the drawn width, so the coin follows the number. At scale 1 the right edge is
    // 702; a value 150 wide starts at 552, and the coin, centred at 532 with radius 13, ends 7
    // pixels before it.
    coin(cr, right - goldW - 20 * s, row1 + size1 * 0.62, 13 * s);
    const double spSize = fitTextSize(cr, h.servicePoints, size2, size2 * 0.6, 300 * s, true);
    const double spW = drawText(cr, h.servicePoints, right, row2 + (size2 - spSize) * 0.6, spSize, true,
                                {0.72, 0.90, 1.0}, 300 * s, true);
    gem(cr, right - spW - 18 * s, row2 + size2 * 0.62, 13 * s);
    // Both flags go into both calls, and markAt() asks with the same ones, so a click is tested
    // against the boxes painted here. The boxes are in canvas units relative to the header.
    const MarkBox pending = markBox(PurchaseMark::Pending, h.pendingMark, h.refusedMark);
    const MarkBox refused = markBox(PurchaseMark::Refused, h.pendingMark, h.refusedMark);
    paintMark(cr, PurchaseMark::Pending, pending, s, h.pendingCount);
    paintMark(cr, PurchaseMark::Refused, refused, s, 0);
    // The pending-payment clock sits before the service points' gem.
    if (h.pendingPayments > 0) paintPendingPaymentMark(cr, right - spW - 48 * s, row2 + size2 * 0.62, 11 * s);
    // Where the left column must stop: the wider of the two right rows, plus 48 s for its icon and
    // some space. At scale 1, with gold 150 wide, service points 100 wide and a clock shown, that
    // is 702 - max(150, 126) - 48 = 504.
    const double rightStart = right - std::max(goldW, spW + (h.pendingPayments > 0 ? 26 * s : 0.0)) - 48 * s;
    // The job ends before the marks.
    const double jobEnd = refused.shown ? refused.x * s - 8 * s : (pending.shown ? pending.x * s - 8 * s : rightStart);

    // Left column: level and name, the job below.
    double lx = pad;
    // An empty level takes no space and the name starts at the left edge. Otherwise the name
    // follows 12 s after the level's drawn width.
    if (!h.level.empty()) lx += drawText(cr, "Lv." + h.level, lx, row1, size1, true, kGold, 140 * s) + 12 * s;
    // At least 30 s is kept as the limit, because drawText() would read zero or less as unlimited
    // and run the name across the right column.
    drawText(cr, h.name, lx, row1, size1, true, kText, std::max(30 * s, rightStart - lx));
    drawText(cr, h.job, pad, row2, size2, false, kTextDim, std::max(30 * s, std::min(rightStart, jobEnd) - pad));

    // The three bars across the bottom.
    const double barY = 92 * s, barH = 32 * s, gap = 14 * s;
    // Three equal bars share what two paddings and two gaps leave: at scale 1 and width 720, (720
    // - 36 - 28) / 3, about 218.7 each.
    const double barW = (r.w - 2 * pad - 2 * gap) / 3;
    drawBar(cr, pad, barY, barW, barH, h.life, {0.86, 0.20, 0.24}, "HP", s);
    drawBar(cr, pad + barW + gap, barY, barW, barH, h.mana, {0.22, 0.45, 0.95}, "MP", s);
    drawBar(cr, pad + 2 * (barW + gap), barY, barW, barH, h.exp, {0.30, 0.80, 0.38}, "EXP", s);
    cairo_restore(cr);
}

void ChromePainter::paintNews(cairo_t* cr, const ChromeModel::News& n, double s, int width, int height) {
    // Reset before the early return, so that each way out leaves a value found by this call and
    // not an older one.
    newsCycle_ = 0;
    const Rect r = newsRect(n.panel, s, width, height);
    if (r.y >= height) return;
    cairo_save(cr);
    cairo_translate(cr, r.x, r.y);
    cairo_set_source_rgba(cr, 0.02, 0.03, 0.08, 0.95);
    cairo_rectangle(cr, 0, 0, r.w, r.h);
    cairo_fill(cr);
    goldLine(cr, 0, r.w, 1 * s, std::max(1.0, 2 * s));
    const double tagX = 10 * s, tagW = 76 * s;
    roundedRect(cr, tagX, 7 * s, tagW, r.h - 14 * s, 6 * s);
    setRgb(cr, kGoldDeep);
    cairo_fill(cr);
    drawText(cr, "NEWS", tagX + 12 * s, 9 * s, 18 * s, true, {0.08, 0.06, 0.02});
    // A line longer than its row runs through it like a ticker, text after
    // text with a gap between; a shorter one stands still.
    const double textX = tagX + tagW + 12 * s, room = r.w - textX - 12 * s, size = 22 * s;
    const double w = n.text.empty() ? 0 : textWidth(cr, n.text, size, false);
    // One cycle is the text plus a gap of 120 s. A value above zero is also what makes
    // newsScrolls() answer true, so a line that fits must leave 0 here.
    newsCycle_ = w > room ? w + 120 * s : 0;
    if (newsCycle_ <= 0) {
        drawText(cr, n.text, textX, 6 * s, size, false, kText);
    } else {
        cairo_save(cr);
        // Keeps the moving text from running over the tag on the left and the margin on the right.
        cairo_rectangle(cr, textX, 0, room, r.h);
        cairo_clip(cr);
        // The scroll position may grow without end, since the remainder wraps it. With a text 800
        // wide the cycle is 920, and a scroll of 1000 shifts the text by 80. Negative positions
        // count as 0.
        const double x = textX - std::fmod(std::max(0.0, newsScroll_), newsCycle_);
        drawText(cr, n.text, x, 6 * s, size, false, kText);
        // Two copies are enough: a cycle is longer than the room, so a third would start beyond
        // the right edge. In the same example a scroll of 400 puts the copies at -302 and 618, and
        // the second enters the row, which ends at 708.
        if (x + newsCycle_ < textX + room) drawText(cr, n.text, x + newsCycle_, 6 * s, size, false, kText);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

void ChromePainter::paintFooter(cairo_t* cr, const ChromeModel::Footer& f, double s, int width, int height) {
    const Rect r = footerRect(f.panel, s, width, height);
    // Moved down out of the window: nothing to draw.
    if (r.y >= height) return;
    cairo_save(cr);
    cairo_translate(cr, r.x, r.y);
    verticalGradient(cr, 0, r.h, {0.110, 0.102, 0.212}, {0.035, 0.039, 0.094});
    cairo_rectangle(cr, 0, 0, r.w, r.h);
    cairo_fill(cr);
    const double cellW = r.w / 6;
    // Within a cell the order sets what lies on top: glow, pressed shade, divider, then the icon,
    // so that the icon is not darkened by the shade.
    for (std::size_t i = 0; i < f.buttons.size(); ++i) {
        const auto& b = f.buttons[i];
        const double cx = i * cellW;
        if (b.highlighted) {
            // The glow rises from the bottom middle of the cell and fades to nothing; the
            // rectangle filled with it keeps it out of the neighbouring cells.
            cairo_pattern_t* p =
                cairo_pattern_create_radial(cx + cellW / 2, r.h, 4 * s, cx + cellW / 2, r.h * 0.6, cellW * 0.7);
            cairo_pattern_add_color_stop_rgba(p, 0, kGold.r, kGold.g, kGold.b, 0.55);
            cairo_pattern_add_color_stop_rgba(p, 1, kGold.r, kGold.g, kGold.b, 0.0);
            cairo_set_source(cr, p);
            cairo_rectangle(cr, cx, 0, cellW, r.h);
            cairo_fill(cr);
            cairo_pattern_destroy(p);
            setRgb(cr, kGold);
            cairo_rectangle(cr, cx + cellW * 0.15, 0, cellW * 0.7, std::max(1.0, 4 * s));
            cairo_fill(cr);
        }
        if (b.pressed) {
            // Pushed in: the cell darkens with a gold rim, the icon sinks.
            cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.45);
            cairo_rectangle(cr, cx, 0, cellW, r.h);
            cairo_fill(cr);
            roundedRect(cr, cx + 3 * s, 4 * s, cellW - 6 * s, r.h - 8 * s, 10 * s);
            setRgb(cr, kGold, 0.6);
            cairo_set_line_width(cr, std::max(1.0, 2 * s));
            cairo_stroke(cr);
        }
        // The divider sits on a cell's left edge, so the first cell has none.
        if (i > 0) {
            setRgb(cr, kGoldDeep, 0.35);
            cairo_rectangle(cr, cx, r.h * 0.2, std::max(1.0, 2 * s), r.h * 0.6);
            cairo_fill(cr);
        }
        // A button with no icon, or one that failed to load, still gets its cell, glow and rim.
        if (cairo_surface_t* img = icon(b.iconFile)) {
            const double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
            // The icon is fitted into a square and keeps its proportions. At scale 1 a cell is 120
            // x 93, so the square is min(96, 78.12) = 78.12, and about 70.3 while pressed.
            const double box = std::min(cellW * 0.8, r.h * 0.84) * (b.pressed ? 0.9 : 1.0);
            const double k = std::min(box / iw, box / ih);
            cairo_save(cr);
            // Translating before scaling keeps the centring in window pixels; after the scale, the
            // image is drawn at its own size from 0, 0.
            cairo_translate(cr, cx + (cellW - iw * k) / 2, (r.h - ih * k) / 2 + (b.pressed ? 3 * s : 0.0));
            cairo_scale(cr, k, k);
            cairo_set_source_surface(cr, img, 0, 0);
            // The filter belongs to the source pattern, so it has to be set after the surface
            // became the source.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    // Drawn last so that the line runs unbroken over the cells' glow and shade.
    goldLine(cr, 0, r.w, 1 * s, std::max(1.0, 3 * s));
    cairo_restore(cr);
}

void ChromePainter::newsArea(const ChromeModel& model, int width, int height, int& x, int& y, int& w, int& h) const {
    const double s = model.scale > 0 ? model.scale : canvasScale(width, height);
    const Rect r = newsRect(model.news.panel, s, width, height);
    x = static_cast<int>(std::floor(r.x));
    y = static_cast<int>(std::floor(r.y));
    // The extra pixel makes up for rounding the start down. At scale 0.75 and height 960 the row
    // runs from 861.75 to 890.25; y = 861 and h = 29 + 1 = 30 reach 891.
    w = static_cast<int>(std::ceil(r.w)) + 1;
    h = static_cast<int>(std::ceil(r.h)) + 1;
}

std::string ChromePainter::buttonAt(const ChromeModel& model, int width, int height, double x, double y) const {
    if (!model.footer.panel.present) return {};
    const double s = model.scale > 0 ? model.scale : canvasScale(width, height);
    const Rect r = footerRect(model.footer.panel, s, width, height);
    if (!r.contains(x, y)) return {};
    // x = 300 in a row 720 wide gives 300 / 120 = 2.5, so button 2. The clamp keeps rounding at
    // the right edge from giving index 6, past the end of the array.
    const auto i = static_cast<std::size_t>(std::clamp((x - r.x) / (r.w / 6), 0.0, 5.0));
    return model.footer.buttons[i].object;
}

std::string ChromePainter::markAt(const ChromeModel& model, int width, int height, double x, double y) const {
    const auto& h = model.header;
    if (!h.panel.present || (!h.pendingMark && !h.refusedMark)) return {};
    const double s = model.scale > 0 ? model.scale : canvasScale(width, height);
    const Rect r = headerRect(h.panel, s, width);
    // Undoes the translation and scale used for painting, since the mark boxes are in canvas units
    // from the header's corner. The scale is above zero on both ways it is chosen, so the division
    // holds.
    const double ux = (x - r.x) / s, uy = (y - r.y) / s;
    if (markBox(PurchaseMark::Pending, h.pendingMark, h.refusedMark).contains(ux, uy)) return "PendingMark";
    if (markBox(PurchaseMark::Refused, h.pendingMark, h.refusedMark).contains(ux, uy)) return "RefusedMark";
    return {};
}

// The panels are tried from top to bottom and the first hit wins, which matters only when offsets
// make them overlap. Absent panels never match, and a point over none of them gives an empty name.
std::string ChromePainter::panelAt(const ChromeModel& model, int width, int height, double x, double y) const {
    const double s = model.scale > 0 ? model.scale : canvasScale(width, height);
    if (model.header.panel.present && headerRect(model.header.panel, s, width).contains(x, y)) return "HeaderPanel";
    if (model.news.panel.present && newsRect(model.news.panel, s, width, height).contains(x, y)) return "NewsArea";
    if (model.footer.panel.present && footerRect(model.footer.panel, s, width, height).contains(x, y))
        return "FooterPanel";
    return {};
}

}  // namespace platform::gtk
