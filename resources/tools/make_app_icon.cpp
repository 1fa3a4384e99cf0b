// Draws the client's application icon (the one the desktop's application menu
// and the window show): two crossed gold swords over a gold ring on a dark
// navy rounded square, 256x256 RGBA.
//
//   make_app_icon <output file>     writes the PNG
//
// Vector drawing at a fixed size, so running it again gives the same picture;
// the PNG is committed and the build never runs this.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSize = 256;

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

// Fills the current path with gold over a dark outline.
void goldPiece(cairo_t* cr, cairo_pattern_t* gold) {
    cairo_set_line_width(cr, 6.0);
    cairo_set_source_rgb(cr, 0.10, 0.06, 0.01);
    cairo_stroke_preserve(cr);
    cairo_set_source(cr, gold);
    cairo_fill(cr);
}

// A sword pointing up through (64, 60), tilted by `angle`.
void sword(cairo_t* cr, cairo_pattern_t* gold, double angle) {
    cairo_save(cr);
    cairo_translate(cr, 64, 60);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, 0, -50);
    cairo_line_to(cr, 7, -39);
    cairo_line_to(cr, 7, 22);
    cairo_line_to(cr, -7, 22);
    cairo_line_to(cr, -7, -39);
    cairo_close_path(cr);
    goldPiece(cr, gold);
    cairo_move_to(cr, 0, -36);
    cairo_line_to(cr, 0, 16);
    cairo_set_line_width(cr, 2.5);
    cairo_set_source_rgb(cr, 0.35, 0.21, 0.03);
    cairo_stroke(cr);
    roundedRect(cr, -19, 21, 38, 7, 3.5);
    goldPiece(cr, gold);
    cairo_rectangle(cr, -4.5, 28, 9, 15);
    goldPiece(cr, gold);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 48, 6, 0, 2 * kPi);
    goldPiece(cr, gold);
    cairo_restore(cr);
}

void draw(cairo_t* cr) {
    // Work in a 128-unit square; the surface is twice that.
    cairo_scale(cr, kSize / 128.0, kSize / 128.0);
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
    roundedRect(cr, 7, 7, 114, 114, 23);
    cairo_set_line_width(cr, 4.0);
    cairo_set_source_rgb(cr, 0.08, 0.05, 0.01);
    cairo_stroke_preserve(cr);
    cairo_set_line_width(cr, 2.5);
    cairo_set_source(cr, gold);
    cairo_stroke(cr);

    // The ring behind the blades.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 64, 60, 36, 0, 2 * kPi);
    cairo_set_line_width(cr, 9.0);
    cairo_set_source_rgb(cr, 0.10, 0.06, 0.01);
    cairo_stroke_preserve(cr);
    cairo_set_line_width(cr, 5.0);
    cairo_set_source(cr, gold);
    cairo_stroke(cr);

    sword(cr, gold, -kPi / 4);
    sword(cr, gold, kPi / 4);
    cairo_pattern_destroy(gold);

    // A four-point glint at the upper right.
    const double cx = 100, cy = 26;
    cairo_move_to(cr, cx, cy - 10);
    cairo_curve_to(cr, cx + 1.5, cy - 2, cx + 2, cy - 1.5, cx + 10, cy);
    cairo_curve_to(cr, cx + 2, cy + 1.5, cx + 1.5, cy + 2, cx, cy + 10);
    cairo_curve_to(cr, cx - 1.5, cy + 2, cx - 2, cy + 1.5, cx - 10, cy);
    cairo_curve_to(cr, cx - 2, cy - 1.5, cx - 1.5, cy - 2, cx, cy - 10);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 1.0, 0.98, 0.88, 0.95);
    cairo_fill(cr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr,
                     "usage: make_app_icon <output file>\n  draws the 256x256 application icon as a PNG file\n");
        return argc == 2 ? 0 : 2;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(s, argv[1]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) {
        std::fprintf(stderr, "make_app_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
