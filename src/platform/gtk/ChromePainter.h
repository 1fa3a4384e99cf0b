// Draws the native chrome with cairo: the header status panel in the top
// band, the news line and the six footer buttons in the bottom band, over a
// dark background that also shows wherever the web view is hidden.
//
// Layout is in canvas units of the scene's 720 x 1280 portrait canvas; the
// model's scale maps them to pixels (see canvasScale()).
#pragma once

#include <cairo.h>

#include <map>
#include <string>
#include <vector>

#include "platform/gtk/ChromeModel.h"

namespace platform::gtk {

inline constexpr double kCanvasWidth = 720;
inline constexpr double kCanvasHeight = 1280;
// Heights of the bands around the web view while the menu is shown, in
// canvas units (the page host's margins at scale 1).
inline constexpr double kHeaderHeight = 143;
inline constexpr double kFooterHeight = 131;
inline constexpr double kNewsHeight = 38;

// The canvas scale for a window of that size: the largest at which the whole
// reference canvas fits, so a 9:16 window shows it exactly and a wider or
// taller one keeps the bands in proportion.
double canvasScale(int width, int height);

// The largest text size from `sizePx` down to `minSizePx` at which `text`
// is at most `maxWidth` pixels wide (the smallest when none is).
double fitTextSize(cairo_t* cr, const std::string& text, double sizePx, double minSizePx, double maxWidth, bool bold);

// Where a part of the chrome is drawn in a window of that size (pixels):
// the header panel, the news row, or the footer's row of buttons (six cells
// of equal width). A part moved away by the page host lies off the window.
enum class ChromePart { Header, News, Footer };
cairo_rectangle_t chromePartArea(const ChromeModel& model, ChromePart part, int width, int height);

class ChromePainter {
public:
    ChromePainter() = default;
    ~ChromePainter();
    ChromePainter(const ChromePainter&) = delete;
    ChromePainter& operator=(const ChromePainter&) = delete;

    // Paints the window area (width x height pixels) inside the context's
    // clip: panels that lie outside it are skipped.
    void paint(cairo_t* cr, const ChromeModel& model, int width, int height);

    // The pixel rectangles whose drawing differs between two models of the
    // same window: the panels that changed, where they were and where they
    // are, or only the footer button cells that changed; the whole window
    // when the scale changed. Empty when nothing shown changed.
    std::vector<cairo_rectangle_int_t> changedAreas(const ChromeModel& before, const ChromeModel& after, int width,
                                                    int height) const;

    // Whether the news line drawn last was longer than its row, so that it
    // runs as a ticker; the scroll position is set before painting (pixels
    // the text has moved left; it wraps around).
    bool newsScrolls() const { return newsCycle_ > 0; }
    void setNewsScroll(double pixels) { newsScroll_ = pixels; }
    // The news row in the window (for redrawing it alone).
    void newsArea(const ChromeModel& model, int width, int height, int& x, int& y, int& w, int& h) const;

    // The footer button under a window point, or an empty name.
    std::string buttonAt(const ChromeModel& model, int width, int height, double x, double y) const;
    // The purchase mark under a window point ("PendingMark", "RefusedMark")
    // or an empty name.
    std::string markAt(const ChromeModel& model, int width, int height, double x, double y) const;
    // The panel object under a window point ("HeaderPanel", "NewsArea",
    // "FooterPanel") or an empty name.
    std::string panelAt(const ChromeModel& model, int width, int height, double x, double y) const;

private:
    cairo_surface_t* icon(const std::string& file);
    void paintBackground(cairo_t* cr, int width, int height);
    void paintHeader(cairo_t* cr, const ChromeModel::Header& h, double s, int width);
    void paintNews(cairo_t* cr, const ChromeModel::News& n, double scale, int width, int height);
    void paintFooter(cairo_t* cr, const ChromeModel::Footer& f, double scale, int width, int height);

    std::map<std::string, cairo_surface_t*> icons_;
    double newsScroll_ = 0;
    double newsCycle_ = 0;
};

}  // namespace platform::gtk
