// Draws the client's application icon (the one the desktop's application menu
// and the window show): the crest of the game's landing page, a gold-rimmed
// shield with a sword, on a dark navy rounded square, RGBA, at every size the
// freedesktop icon theme asks for (16 to 512), each drawn at its own size.
//
//   make_app_icon <app folder>     writes the PNGs
//
// Vector drawing, so running it again gives the same pictures; the PNGs are
// committed and the build never runs this.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The freedesktop icon theme sizes besides 256, the main one.
constexpr int kOtherSizes[] = {16, 22, 24, 32, 48, 64, 96, 128, 512};

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

cairo_pattern_t* goldPattern(double y0, double y1) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgb(g, 0.0, 1.0, 0.97, 0.81);
    cairo_pattern_add_color_stop_rgb(g, 0.35, 0.98, 0.84, 0.42);
    cairo_pattern_add_color_stop_rgb(g, 0.7, 0.88, 0.63, 0.16);
    cairo_pattern_add_color_stop_rgb(g, 1.0, 0.60, 0.37, 0.05);
    return g;
}

// A line width of `units` (of the 128-unit square), but at least `minPx`
// pixels: the small sizes keep their strokes visible.
void lineWidth(cairo_t* cr, int size, double units, double minPx) {
    cairo_set_line_width(cr, std::max(units, minPx * 128.0 / size));
}

// The crest of the game's landing page: a gold-rimmed wine shield with a
// gold sword down its middle and a red gem, in the 84 x 96 frame of the
// page's drawing (the sword drawn out as a blade), placed by the caller.
void crest(cairo_t* cr, int size, cairo_pattern_t* gold) {
    cairo_move_to(cr, 42, 8);
    cairo_line_to(cr, 74, 20);
    cairo_line_to(cr, 74, 48);
    cairo_curve_to(cr, 74, 70, 58, 84, 42, 90);
    cairo_curve_to(cr, 26, 84, 10, 70, 10, 48);
    cairo_line_to(cr, 10, 20);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0x3a / 255.0, 0x14 / 255.0, 0x20 / 255.0);
    cairo_fill_preserve(cr);
    lineWidth(cr, size, 7.0, 1.6);
    cairo_set_source_rgb(cr, 0.10, 0.05, 0.03);
    cairo_stroke_preserve(cr);
    lineWidth(cr, size, 4.0, 1.0);
    cairo_set_source(cr, gold);
    cairo_stroke(cr);

    // The sword, point down: pommel, grip, cross guard with the gem, blade.
    const bool small = size < 32;
    cairo_new_sub_path(cr);
    cairo_arc(cr, 42, 15, small ? 4.5 : 3.5, 0, 2 * kPi);
    cairo_rectangle(cr, 39.5, 17, 5, 11);
    roundedRect(cr, 27, 27.5, 30, 5, 2.5);
    cairo_move_to(cr, 37, 32);
    cairo_line_to(cr, 47, 32);
    cairo_line_to(cr, 47, 70);
    cairo_line_to(cr, 42, 80);
    cairo_line_to(cr, 37, 70);
    cairo_close_path(cr);
    lineWidth(cr, size, 2.0, 0.8);
    cairo_set_source_rgb(cr, 0.10, 0.05, 0.03);
    cairo_stroke_preserve(cr);
    cairo_set_source(cr, gold);
    cairo_fill(cr);
    if (!small) {
        // The blade's fuller.
        cairo_move_to(cr, 42, 35);
        cairo_line_to(cr, 42, 70);
        lineWidth(cr, size, 1.5, 0.5);
        cairo_set_source_rgb(cr, 0.45, 0.28, 0.05);
        cairo_stroke(cr);
    }

    cairo_new_sub_path(cr);
    cairo_arc(cr, 42, 30, small ? 4.0 : 3.2, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0xe8 / 255.0, 0x57 / 255.0, 0x3c / 255.0);
    cairo_fill(cr);
}

void draw(cairo_t* cr, int size) {
    // Work in a 128-unit square.
    cairo_scale(cr, size / 128.0, size / 128.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

    cairo_pattern_t* bg = cairo_pattern_create_radial(64, 48, 8, 64, 64, 90);
    cairo_pattern_add_color_stop_rgb(bg, 0.0, 0.20, 0.26, 0.46);
    cairo_pattern_add_color_stop_rgb(bg, 1.0, 0.04, 0.06, 0.13);
    roundedRect(cr, 6, 6, 116, 116, 24);
    cairo_set_source(cr, bg);
    cairo_fill(cr);
    cairo_pattern_destroy(bg);

    cairo_pattern_t* gold = goldPattern(8, 120);
    if (size >= 32) {
        roundedRect(cr, 7, 7, 114, 114, 23);
        cairo_set_line_width(cr, 4.0);
        cairo_set_source_rgb(cr, 0.08, 0.05, 0.01);
        cairo_stroke_preserve(cr);
        cairo_set_line_width(cr, 2.5);
        cairo_set_source(cr, gold);
        cairo_stroke(cr);
    }

    // The crest fills most of the square: its 84 x 96 frame at 1.1 times,
    // centred (the shield's own box is x 10..74, y 8..90).
    cairo_save(cr);
    const double scale = 1.1;
    cairo_translate(cr, 64 - 42 * scale, 64 - 49 * scale);
    cairo_scale(cr, scale, scale);
    cairo_pattern_t* crestGold = goldPattern(8, 90);
    crest(cr, size, crestGold);
    cairo_pattern_destroy(crestGold);
    cairo_restore(cr);
    cairo_pattern_destroy(gold);
}

bool writeIcon(int size, const std::string& file) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    draw(cr, size);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) std::fprintf(stderr, "make_app_icon: cannot write %s\n", file.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr,
                     "usage: make_app_icon <app folder>\n"
                     "  draws the application icon: <app folder>/net.quorvel.Client.png (256x256) and\n"
                     "  <app folder>/icons/net.quorvel.Client-<N>.png for the other sizes from 16 to 512\n");
        return argc == 2 ? 0 : 2;
    }
    const std::string app = argv[1];
    bool ok = writeIcon(256, app + "/net.quorvel.Client.png");
    for (int size : kOtherSizes)
        ok = writeIcon(size, app + "/icons/net.quorvel.Client-" + std::to_string(size) + ".png") && ok;
    return ok ? 0 : 1;
}
