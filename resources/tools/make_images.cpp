// Draws the client's sprites with cairo: the twelve footer menu icons (a lit
// gold "on" and a muted steel "off" of each pictogram) and the chrome art of
// the header, footer, news line and status bars.
//
//   make_images <output folder>     writes the PNG files into that folder
//
// Everything is vector drawing at a fixed size, so running it again gives the
// same pictures; the PNGs are committed and the build never runs this.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The pictograms, the halo and the metal gradient use literal coordinates in a 128 by 128 box
// centred on (64, 64), so changing this value alone crops the icons or leaves empty space instead
// of scaling them.
constexpr int kIcon = 128;

struct Rgba {
    double r, g, b, a = 1.0;
};

// Splits 0xRRGGBB into cairo's 0 to 1 channels: 0xf9d66a becomes 249/255, 214/255 and 106/255,
// about 0.98, 0.84 and 0.42. Bits above the lowest 24 are ignored, so alpha has to come through
// its own argument.
Rgba hex(unsigned v, double a = 1.0) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, a};
}

void setColor(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// ---------------------------------------------------------------- paths

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Forgets the current point. Without it cairo_arc would first draw a line from wherever the
    // previous shape ended, and several shapes could not share one path.
    cairo_new_sub_path(cr);
    // With y pointing down, cairo's angles grow clockwise on screen, so the arcs run top right,
    // bottom right, bottom left, top left. cairo_arc adds the straight edges between them. Keep r
    // at or below half the shorter side; exactly half gives a pill shape.
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void polygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> pts) {
    bool first = true;
    for (auto [x, y] : pts) {
        if (first)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        first = false;
    }
    // Draws the last edge back to the first point, so callers don't repeat that point in the list.
    cairo_close_path(cr);
}

void circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    cairo_close_path(cr);
}

// Walks points * 2 corners, alternating the outer and inner radius, starting straight up at -90
// degrees. With 5 points the step is 36 degrees: an outer corner at -90, an inner one at -54, an
// outer one at -18, and so on.
void star(cairo_t* cr, double cx, double cy, double outer, double inner, int points) {
    for (int i = 0; i < points * 2; ++i) {
        double r = (i % 2 == 0) ? outer : inner;
        double a = -kPi / 2 + i * kPi / points;
        double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
}

// ---------------------------------------------------------------- icons

// One piece of a pictogram. A Solid piece gets a dark outline and the metal
// fill; a Cut is filled with the outline colour (a hole or groove in the
// metal); a Groove is a dark stroke of the given width.
struct Piece {
    enum Kind { Solid, Cut, Groove } kind;
    // Only adds to the current path; drawIcon clears the path beforehand and does the colouring. A
    // Solid piece's function runs four times per icon, three for the shadow and once for the
    // metal, so it must give the same shape each time and leave the transformation as it found it.
    std::function<void(cairo_t*)> path;
    // Read for Groove pieces only; Solid outlines have a fixed width in drawIcon.
    double width = 0;
    // Decides what counts as inside when a piece is filled or clipped, which matters for a path
    // made of several outlines. Strokes are not affected by it.
    cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING;
};

struct Look {
    // Offsets run from 0 to 1 and are mapped to y = 8 to y = 120 of the icon, not to the height of
    // a single piece.
    std::vector<std::pair<double, Rgba>> metal;  // vertical gradient stops
    Rgba outline;
    Rgba shine;  // thin inner line along each solid piece
    bool lit;    // halo and sparkle behind the pictogram
};

Look litGold() {
    return {{{0.0, hex(0xfff7cf)}, {0.35, hex(0xf9d66a)}, {0.7, hex(0xe0a12a)}, {1.0, hex(0x9a5f0c)}},
            hex(0x2a1804),
            hex(0xfffbe6, 0.7),
            true};
}

Look mutedSteel() {
    return {{{0.0, hex(0xaab2c0)}, {0.5, hex(0x747e90)}, {1.0, hex(0x454d5e)}},
            hex(0x131824, 0.95),
            hex(0xd8dee8, 0.35),
            false};
}

// `glint` is where the lit icon's sparkle sits, clear of the pictogram.
void drawIcon(cairo_t* cr, const std::vector<Piece>& pieces, const Look& look, std::pair<double, double> glint) {
    if (look.lit) {
        cairo_pattern_t* halo = cairo_pattern_create_radial(64, 64, 4, 64, 64, 64);
        cairo_pattern_add_color_stop_rgba(halo, 0.0, 1.0, 0.86, 0.45, 0.55);
        cairo_pattern_add_color_stop_rgba(halo, 0.55, 1.0, 0.74, 0.25, 0.22);
        // The alpha falls to zero at radius 64, the edge of the icon. A gradient continues its
        // last stop outwards, so the corners stay fully transparent as well.
        cairo_pattern_add_color_stop_rgba(halo, 1.0, 1.0, 0.70, 0.20, 0.0);
        cairo_set_source(cr, halo);
        cairo_paint(cr);
        // The context holds its own reference to its source, so the pattern can be released right
        // after use.
        cairo_pattern_destroy(halo);
    }

    // Soft drop shadow of every solid piece.
    for (int i = 3; i >= 1; --i) {
        cairo_save(cr);
        cairo_translate(cr, 1.5, 3.0);
        for (const auto& p : pieces) {
            if (p.kind != Piece::Solid) continue;
            cairo_new_path(cr);
            p.path(cr);
            cairo_set_line_width(cr, 6.0 + i * 3.0);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
    }

    // One gradient serves the whole icon, so pieces near the top are brighter than those near the
    // bottom and the pictogram looks lit as a single object.
    cairo_pattern_t* metal = cairo_pattern_create_linear(0, 8, 0, 120);
    for (auto [at, c] : look.metal) cairo_pattern_add_color_stop_rgba(metal, at, c.r, c.g, c.b, c.a);

    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // List order is painting order: later pieces cover earlier ones, and the piece functions rely
    // on this to hide joints.
    for (const auto& p : pieces) {
        cairo_new_path(cr);
        p.path(cr);
        cairo_set_fill_rule(cr, p.rule);
        switch (p.kind) {
            case Piece::Solid:
                // The stroke is centred on the edge, and the fill that follows covers its inner
                // half, leaving a 3.5 unit dark outline outside the metal.
                cairo_set_line_width(cr, 7.0);
                setColor(cr, look.outline);
                // The preserve variants keep the path alive, because the same outline is needed
                // again for the fill, the clip and the rim.
                cairo_stroke_preserve(cr);
                cairo_set_source(cr, metal);
                cairo_fill_preserve(cr);
                // A lighter rim just inside the edge catches the light.
                cairo_save(cr);
                // Clipping to the piece hides the outer half of the next stroke, so 1.5 of its 3
                // units show, all on the metal. The clip follows the piece's fill rule, and the
                // restore below must remove it or the following pieces would be cut to this shape.
                cairo_clip_preserve(cr);
                cairo_set_line_width(cr, 3.0);
                setColor(cr, look.shine);
                cairo_stroke(cr);
                cairo_restore(cr);
                break;
            // A Cut paints over the metal in the outline colour and does not make the icon
            // transparent. To get a real hole, put a second outline in a Solid piece and use the
            // even-odd rule, as gearPieces does.
            case Piece::Cut:
                setColor(cr, look.outline);
                cairo_fill(cr);
                break;
            case Piece::Groove:
                cairo_set_line_width(cr, p.width);
                setColor(cr, look.outline);
                cairo_stroke(cr);
                break;
        }
    }
    cairo_pattern_destroy(metal);

    if (look.lit) {
        // A small four-point glint.
        cairo_new_path(cr);
        auto [cx, cy] = glint;
        // Four curves join the tips, with control points close to the centre that pull the sides
        // inwards. Each tip reaches 11 units, so a glint has to sit at least that far from the
        // icon's border: (114, 14) reaches x = 125 and y = 3.
        cairo_move_to(cr, cx, cy - 11);
        cairo_curve_to(cr, cx + 1.5, cy - 2, cx + 2, cy - 1.5, cx + 11, cy);
        cairo_curve_to(cr, cx + 2, cy + 1.5, cx + 1.5, cy + 2, cx, cy + 11);
        cairo_curve_to(cr, cx - 1.5, cy + 2, cx - 2, cy + 1.5, cx - 11, cy);
        cairo_curve_to(cr, cx - 2, cy - 1.5, cx - 1.5, cy - 2, cx, cy - 11);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 1.0, 0.98, 0.88, 0.95);
        cairo_fill(cr);
    }
}

// The chimney comes first so that the walls and roof hide its lower end, and the roof follows the
// walls to cover their upper edge.
std::vector<Piece> housePieces() {
    return {
        {Piece::Solid, [](cairo_t* cr) { roundedRect(cr, 84, 20, 14, 30, 2); }},
        {Piece::Solid,
         [](cairo_t* cr) {
             polygon(cr, {{28, 60}, {64, 32}, {100, 60}, {100, 112}, {28, 112}});
         }},
        {Piece::Solid,
         [](cairo_t* cr) {
             polygon(cr, {{64, 12}, {120, 58}, {110, 68}, {64, 31}, {18, 68}, {8, 58}});
         }},
        {Piece::Cut,
         [](cairo_t* cr) {
             cairo_move_to(cr, 53, 112);
             cairo_line_to(cr, 53, 88);
             // Going from pi to 2 * pi passes over the top, which gives the door a round arch from
             // x = 53 to x = 75 with its highest point at y = 77.
             cairo_arc(cr, 64, 88, 11, kPi, 2 * kPi);
             cairo_line_to(cr, 75, 112);
             cairo_close_path(cr);
         }},
        {Piece::Cut, [](cairo_t* cr) { circle(cr, 64, 60, 7.5); }},
        {Piece::Groove,
         [](cairo_t* cr) {
             cairo_move_to(cr, 28, 112);
             cairo_line_to(cr, 100, 112);
         },
         3},
    };
}

// A sword pointing up, its blade crossing the origin; `angle` tilts it.
void addSword(std::vector<Piece>& out, double angle) {
    // Wraps a path written in the sword's own upright coordinates so that it lands tilted in the
    // icon. The angle and the function are captured by value because the pieces are drawn after
    // addSword has returned.
    auto place = [angle](std::function<void(cairo_t*)> f) {
        return [angle, f](cairo_t* cr) {
            cairo_save(cr);
            // The blades cross above the guards; the whole sword fills the box.
            cairo_translate(cr, 64, 54);
            // Points go through these calls from the last to the first: down 14, scaled, turned,
            // then moved to (64, 54). With an angle of pi / 4 the tip (0, -56) becomes (0, -42),
            // then (0, -47), and ends near (97, 21). The point (0, -14) on the blade is the pivot
            // where both swords cross.
            cairo_rotate(cr, angle);
            cairo_scale(cr, 1.12, 1.12);
            cairo_translate(cr, 0, 14);
            f(cr);
            // Points are transformed as they are added, and the path is not part of the saved
            // state, so the placed outline survives this restore. drawIcon then strokes and fills
            // without the tilt or scale, which keeps line widths equal to other icons and the
            // metal gradient vertical.
            cairo_restore(cr);
        };
    };
    out.push_back({Piece::Solid, place([](cairo_t* cr) {
                       polygon(cr, {{0, -56}, {7, -45}, {7, 20}, {-7, 20}, {-7, -45}});
                   })});
    out.push_back({Piece::Groove, place([](cairo_t* cr) {
                       cairo_move_to(cr, 0, -42);
                       cairo_line_to(cr, 0, 14);
                   }),
                   2.5});
    // The grip goes in before the guard and pommel, which then cover its two ends. The guard also
    // hides the lower end of the blade.
    out.push_back({Piece::Solid, place([](cairo_t* cr) { cairo_rectangle(cr, -4.5, 26, 9, 17); })});
    out.push_back({Piece::Solid, place([](cairo_t* cr) { roundedRect(cr, -19, 19, 38, 7, 3.5); })});
    out.push_back({Piece::Solid, place([](cairo_t* cr) { circle(cr, 0, 48, 6.5); })});
}

std::vector<Piece> swordsPieces() {
    std::vector<Piece> p;
    // The sword leaning left is added first, so the whole of the one leaning right lies over it at
    // the crossing.
    addSword(p, -kPi / 4);
    addSword(p, kPi / 4);
    return p;
}

std::vector<Piece> helmetPieces() {
    return {
        // Plume sweeping back from the crest.
        {Piece::Solid,
         [](cairo_t* cr) {
             // Drawn before the helm, whose dome then covers the root of the plume.
             cairo_move_to(cr, 60, 22);
             cairo_curve_to(cr, 66, 2, 100, 2, 118, 18);
             cairo_curve_to(cr, 104, 14, 94, 18, 90, 26);
             cairo_curve_to(cr, 84, 22, 74, 24, 70, 30);
             cairo_close_path(cr);
         }},
        // The helm: a dome over cheek guards.
        {Piece::Solid,
         [](cairo_t* cr) {
             cairo_move_to(cr, 28, 74);
             cairo_curve_to(cr, 26, 36, 44, 18, 64, 18);
             cairo_curve_to(cr, 84, 18, 102, 36, 100, 74);
             cairo_line_to(cr, 100, 100);
             cairo_curve_to(cr, 100, 110, 92, 116, 82, 116);
             cairo_line_to(cr, 46, 116);
             cairo_curve_to(cr, 36, 116, 28, 110, 28, 100);
             cairo_close_path(cr);
         }},
        {Piece::Groove,
         [](cairo_t* cr) {
             cairo_move_to(cr, 64, 22);
             cairo_line_to(cr, 64, 54);
         },
         3},
        // T-shaped eye and mouth opening.
        {Piece::Cut,
         [](cairo_t* cr) {
             // The two bars overlap at the top of the T. Both run in the same direction, so the
             // default winding rule fills them as one shape; the even-odd rule would leave the
             // overlap unfilled.
             roundedRect(cr, 36, 60, 56, 11, 4);
             roundedRect(cr, 58, 60, 12, 48, 4);
         }},
        {Piece::Cut,
         [](cairo_t* cr) {
             circle(cr, 40, 90, 3.5);
             circle(cr, 88, 90, 3.5);
             circle(cr, 40, 102, 3.5);
             circle(cr, 88, 102, 3.5);
         }},
    };
}

std::vector<Piece> bannerPieces() {
    return {
        // Banner hanging from a pole, with a swallow-tailed end.
        {Piece::Solid,
         [](cairo_t* cr) {
             // The cloth is painted first, so the pole hides its top edge and the round knobs then
             // cover the ends of the pole. The point at (64, 96), 20 units above the two tails,
             // makes the notch.
             cairo_move_to(cr, 28, 22);
             cairo_line_to(cr, 100, 22);
             cairo_line_to(cr, 100, 116);
             cairo_line_to(cr, 64, 96);
             cairo_line_to(cr, 28, 116);
             cairo_close_path(cr);
         }},
        {Piece::Solid, [](cairo_t* cr) { roundedRect(cr, 14, 13, 100, 11, 5); }},
        {Piece::Solid,
         [](cairo_t* cr) {
             circle(cr, 12, 18.5, 7);
             circle(cr, 116, 18.5, 7);
         }},
        // Emblem: a star inside a round seal.
        {Piece::Groove, [](cairo_t* cr) { circle(cr, 64, 58, 22); }, 3},
        {Piece::Cut, [](cairo_t* cr) { star(cr, 64, 59, 16, 6.5, 5); }},
        {Piece::Groove,
         [](cairo_t* cr) {
             cairo_move_to(cr, 36, 30);
             cairo_line_to(cr, 36, 100);
             cairo_move_to(cr, 92, 30);
             cairo_line_to(cr, 92, 100);
         },
         2},
    };
}

std::vector<Piece> coinBagPieces() {
    // Builds a coin centred on the given point. The coordinates are captured by value, since the
    // returned pieces are drawn long after this call.
    auto coin = [](double x, double y) {
        return std::vector<Piece>{
            {Piece::Solid, [x, y](cairo_t* cr) { circle(cr, x, y, 14); }},
            {Piece::Groove, [x, y](cairo_t* cr) { circle(cr, x, y, 8.5); }, 2.5},
        };
    };
    std::vector<Piece> p = {
        // Gathered top above the tie.
        {Piece::Solid,
         [](cairo_t* cr) {
             polygon(cr, {{50, 44}, {34, 18}, {50, 26}, {60, 12}, {68, 26}, {84, 16}, {78, 44}});
         }},
        // The sack.
        {Piece::Solid,
         [](cairo_t* cr) {
             cairo_move_to(cr, 52, 42);
             cairo_curve_to(cr, 22, 58, 10, 112, 42, 114);
             cairo_line_to(cr, 84, 114);
             cairo_curve_to(cr, 114, 112, 104, 58, 76, 42);
             cairo_close_path(cr);
         }},
        {Piece::Solid, [](cairo_t* cr) { roundedRect(cr, 44, 38, 40, 10, 4); }},
        // Stamped coin mark on the sack.
        {Piece::Groove, [](cairo_t* cr) { circle(cr, 60, 82, 15); }, 3},
        {Piece::Cut,
         [](cairo_t* cr) {
             polygon(cr, {{60, 72}, {68, 82}, {60, 92}, {52, 82}});
         }},
    };
    // Appended last so that the coin lies in front of the sack's lower right corner.
    for (auto& c : coin(100, 104)) p.push_back(c);
    return p;
}

std::vector<Piece> gearPieces() {
    return {
        {Piece::Solid,
         [](cairo_t* cr) {
             const int teeth = 8;
             // The groove of radius 30 below lies halfway between the centre hole of 17 and the
             // foot of the teeth at 43; adjust it when either changes.
             const double outer = 56, inner = 43, cx = 64, cy = 64;
             for (int i = 0; i < teeth; ++i) {
                 double a = i * 2 * kPi / teeth;
                 // Each of the 8 teeth owns 45 degrees, so half is 22.5. A tooth is 27 degrees
                 // wide at its foot (0.6 of half to each side) and about 16 at its tip (0.35 to
                 // each side).
                 double half = kPi / teeth;
                 auto pt = [&](double r, double ang) {
                     return std::pair{cx + r * std::cos(ang), cy + r * std::sin(ang)};
                 };
                 auto [x0, y0] = pt(inner, a - half * 0.6);
                 auto [x1, y1] = pt(outer, a - half * 0.35);
                 auto [x2, y2] = pt(outer, a + half * 0.35);
                 if (i == 0)
                     cairo_move_to(cr, x0, y0);
                 else
                     cairo_line_to(cr, x0, y0);
                 cairo_line_to(cr, x1, y1);
                 cairo_line_to(cr, x2, y2);
                 auto [x3, y3] = pt(inner, a + half * 0.6);
                 cairo_line_to(cr, x3, y3);
                 // Follows the rim to the foot of the next tooth: from 13.5 degrees to 31.5, which
                 // is 45 - 13.5. The factors 0.6 and 1.4 must add up to 2, or the arc would not
                 // meet the next tooth.
                 cairo_arc(cr, cx, cy, inner, a + half * 0.6, a + half * 1.4);
             }
             cairo_close_path(cr);
             // A second outline in the same path. Under the even-odd rule it becomes a see-through
             // hole; it runs in the same direction as the rim, so the winding rule would fill it
             // with metal.
             circle(cr, cx, cy, 17);
         },
         0, CAIRO_FILL_RULE_EVEN_ODD},
        {Piece::Groove, [](cairo_t* cr) { circle(cr, 64, 64, 30); }, 3},
    };
}

// Reports a failure and lets the caller carry on; the surface still belongs to the caller. If
// cairo could not create the surface it hands out one in an error state, and the write returns
// that error, so such failures are reported here too.
bool writeSurface(cairo_surface_t* s, const std::filesystem::path& file) {
    if (cairo_surface_write_to_png(s, file.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "make_images: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

bool writeIcon(const std::filesystem::path& dir, const std::string& name, const std::vector<Piece>& pieces,
               std::pair<double, double> glint) {
    bool ok = true;
    for (bool on : {true, false}) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIcon, kIcon);
        cairo_t* cr = cairo_create(s);
        drawIcon(cr, pieces, on ? litGold() : mutedSteel(), glint);
        // Ends the drawing only; the surface has its own reference and must last until the PNG is
        // written.
        cairo_destroy(cr);
        // The write stands to the left of && so that it runs even after an earlier failure. For
        // "quest" the two files are icon_quest_on.png and icon_quest_off.png.
        ok = writeSurface(s, dir / ("icon_" + name + (on ? "_on.png" : "_off.png"))) && ok;
        cairo_surface_destroy(s);
    }
    return ok;
}

// ---------------------------------------------------------------- chrome art

// Dark navy panel with a fine diagonal weave and a gold trim on one edge.
void drawPanel(cairo_t* cr, int w, int h, bool trimAtBottom) {
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, h);
    // The two colour sets are mirrored so that the darker end lies next to the gold trim,
    // whichever edge carries it.
    cairo_pattern_add_color_stop_rgb(bg, 0.0, trimAtBottom ? 0.13 : 0.07, trimAtBottom ? 0.17 : 0.09,
                                     trimAtBottom ? 0.29 : 0.17);
    cairo_pattern_add_color_stop_rgb(bg, 1.0, trimAtBottom ? 0.06 : 0.12, trimAtBottom ? 0.08 : 0.16,
                                     trimAtBottom ? 0.16 : 0.28);
    cairo_set_source(cr, bg);
    cairo_paint(cr);
    cairo_pattern_destroy(bg);

    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0.55, 0.65, 0.95, 0.045);
    // Starts h to the left of the panel because a line falling to the right from there still
    // crosses the lower left corner; starting at 0 would leave that triangle with lines in one
    // direction only.
    for (int x = -h; x < w + h; x += 8) {
        cairo_move_to(cr, x, 0);
        cairo_line_to(cr, x + h, h);
        cairo_move_to(cr, x + h, 0);
        cairo_line_to(cr, x, h);
    }
    // One stroke for the whole weave: within a single stroke, crossings are not painted twice, so
    // they do not show up as brighter dots.
    cairo_stroke(cr);

    // Gold trim: a bright line between two dark ones, with diamonds at the ends
    // and in the middle.
    double y = trimAtBottom ? h - 6.5 : 6.5;
    cairo_pattern_t* gold = cairo_pattern_create_linear(0, 0, w, 0);
    cairo_pattern_add_color_stop_rgb(gold, 0.0, 0.55, 0.38, 0.12);
    cairo_pattern_add_color_stop_rgb(gold, 0.5, 0.98, 0.84, 0.45);
    cairo_pattern_add_color_stop_rgb(gold, 1.0, 0.55, 0.38, 0.12);
    cairo_set_source_rgba(cr, 0.02, 0.03, 0.06, 0.9);
    cairo_rectangle(cr, 0, y - 3.5, w, 7);
    cairo_fill(cr);
    cairo_set_source(cr, gold);
    cairo_rectangle(cr, 0, y - 1.5, w, 3);
    cairo_fill(cr);
    for (double x : {14.0, w / 2.0, w - 14.0}) {
        polygon(cr, {{x, y - 7}, {x + 7, y}, {x, y + 7}, {x - 7, y}});
        cairo_set_source_rgb(cr, 0.10, 0.07, 0.02);
        cairo_set_line_width(cr, 2.5);
        cairo_stroke_preserve(cr);
        // The source was changed to the dark outline colour above, so the gold is set again for
        // each diamond, and its pattern may only be released after the loop.
        cairo_set_source(cr, gold);
        cairo_fill(cr);
    }
    cairo_pattern_destroy(gold);

    // A faint light line along the opposite edge.
    cairo_set_source_rgba(cr, 0.7, 0.78, 1.0, 0.12);
    cairo_rectangle(cr, 0, trimAtBottom ? 0 : h - 1, w, 1);
    cairo_fill(cr);
}

bool writePanel(const std::filesystem::path& file, int w, int h, bool trimAtBottom) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    drawPanel(cr, w, h, trimAtBottom);
    cairo_destroy(cr);
    bool ok = writeSurface(s, file);
    cairo_surface_destroy(s);
    return ok;
}

// Strokes a dark line and then a narrower gold one along the same path, which leaves one unit of
// dark on either side of the gold. The rim extends width / 2 + 1 beyond the given rectangle, so
// callers inset it: at 2.5 with width 1.5 it starts 0.75 from the image border.
void goldRim(cairo_t* cr, double x, double y, double w, double h, double r, double width) {
    cairo_pattern_t* gold = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(gold, 0.0, 1.0, 0.92, 0.62);
    cairo_pattern_add_color_stop_rgb(gold, 0.5, 0.85, 0.63, 0.22);
    cairo_pattern_add_color_stop_rgb(gold, 1.0, 0.52, 0.34, 0.08);
    roundedRect(cr, x, y, w, h, r);
    cairo_set_source_rgb(cr, 0.08, 0.05, 0.01);
    cairo_set_line_width(cr, width + 2);
    cairo_stroke_preserve(cr);
    cairo_set_source(cr, gold);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    cairo_pattern_destroy(gold);
}

bool writeNews(const std::filesystem::path& file) {
    const int w = 720, h = 36;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgba(bg, 0.0, 0.03, 0.04, 0.09, 0.92);
    cairo_pattern_add_color_stop_rgba(bg, 1.0, 0.07, 0.09, 0.18, 0.92);
    roundedRect(cr, 2, 2, w - 4, h - 4, (h - 4) / 2.0);
    cairo_set_source(cr, bg);
    cairo_fill(cr);
    cairo_pattern_destroy(bg);
    // The rim is centred half a pixel inside the background's edge and hides it. Its final
    // cairo_stroke also empties the path, so the star added next is filled on its own.
    goldRim(cr, 2.5, 2.5, w - 5, h - 5, (h - 5) / 2.0, 1.5);
    // A small gold star at the start, where the news line begins.
    star(cr, 20, h / 2.0, 8, 3.2, 5);
    cairo_set_source_rgb(cr, 0.98, 0.82, 0.40);
    cairo_fill(cr);
    cairo_destroy(cr);
    bool ok = writeSurface(s, file);
    cairo_surface_destroy(s);
    return ok;
}

bool writeBarFrame(const std::filesystem::path& file) {
    // The frame is 8 pixels larger each way than the 232 by 14 strip from writeBarFill, which
    // leaves 4 pixels all round when the strip is centred. Change both sizes together.
    const int w = 240, h = 22;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    roundedRect(cr, 2, 2, w - 4, h - 4, (h - 4) / 2.0);
    cairo_set_source_rgba(cr, 0.02, 0.03, 0.07, 0.95);
    cairo_fill(cr);
    goldRim(cr, 2.5, 2.5, w - 5, h - 5, (h - 5) / 2.0, 2);
    cairo_destroy(cr);
    bool ok = writeSurface(s, file);
    cairo_surface_destroy(s);
    return ok;
}

// A bar fill: a glossy rounded strip that the host stretches to the value.
bool writeBarFill(const std::filesystem::path& file, Rgba top, Rgba mid, Rgba bottom) {
    const int w = 232, h = 14;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    // Only red, green and blue are used; the strip is opaque whatever alpha the colours carry.
    cairo_pattern_add_color_stop_rgb(g, 0.0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(g, 0.45, mid.r, mid.g, mid.b);
    cairo_pattern_add_color_stop_rgb(g, 1.0, bottom.r, bottom.g, bottom.b);
    roundedRect(cr, 0, 0, w, h, h / 2.0);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // The gloss covers y from 1.5 to 6.4, within the upper half. Its radius of 0.17 * h stays just
    // below half of its 0.35 * h height, as roundedRect needs.
    roundedRect(cr, 4, 1.5, w - 8, h * 0.35, h * 0.17);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_fill(cr);
    cairo_destroy(cr);
    bool ok = writeSurface(s, file);
    cairo_surface_destroy(s);
    return ok;
}

// The square slot behind a footer button.
bool writeButtonSlot(const std::filesystem::path& file) {
    const int w = 112, h = 112;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    // The inner circle sits at 0.4 of the height and the outer one at the middle, so the light
    // spot appears slightly above the centre.
    cairo_pattern_t* bg = cairo_pattern_create_radial(w / 2.0, h * 0.4, 6, w / 2.0, h / 2.0, w * 0.7);
    cairo_pattern_add_color_stop_rgb(bg, 0.0, 0.17, 0.22, 0.38);
    cairo_pattern_add_color_stop_rgb(bg, 1.0, 0.05, 0.07, 0.14);
    roundedRect(cr, 4, 4, w - 8, h - 8, 14);
    cairo_set_source(cr, bg);
    cairo_fill(cr);
    cairo_pattern_destroy(bg);
    goldRim(cr, 4.5, 4.5, w - 9, h - 9, 14, 2.5);
    cairo_destroy(cr);
    bool ok = writeSurface(s, file);
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr,
                     "usage: make_images <output folder>\n  draws the footer icons and chrome art as PNG files\n");
        // Asking for help counts as success and gives 0; a wrong number of arguments gives 2,
        // distinct from the 1 used for failed folders or files.
        return argc == 2 ? 0 : 2;
    }
    std::filesystem::path dir = argv[1];
    std::error_code ec;
    // Creates missing parent folders too, and a folder that already exists is not an error.
    // Passing ec turns a failure into a message and an exit code instead of an exception.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "make_images: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    bool ok = true;
    // Every call stands before && ok, so one failed file does not stop the rest from being
    // written, yet the failure is remembered for the exit code. Writing ok && first would skip all
    // later pictures.
    ok = writeIcon(dir, "mypage", housePieces(), {110, 22}) && ok;
    ok = writeIcon(dir, "quest", swordsPieces(), {64, 14}) && ok;
    ok = writeIcon(dir, "character", helmetPieces(), {22, 22}) && ok;
    ok = writeIcon(dir, "guild", bannerPieces(), {114, 84}) && ok;
    ok = writeIcon(dir, "shop", coinBagPieces(), {104, 22}) && ok;
    ok = writeIcon(dir, "other", gearPieces(), {114, 14}) && ok;
    ok = writePanel(dir / "header_bg.png", 720, 150, true) && ok;
    ok = writePanel(dir / "footer_bg.png", 720, 130, false) && ok;
    ok = writeNews(dir / "news_bg.png") && ok;
    ok = writeBarFrame(dir / "bar_frame.png") && ok;
    ok = writeBarFill(dir / "bar_life.png", hex(0xff9a8a), hex(0xe0352d), hex(0x7a0e0e)) && ok;
    ok = writeBarFill(dir / "bar_mana.png", hex(0x9ad2ff), hex(0x2f7fe8), hex(0x0f2f86)) && ok;
    ok = writeBarFill(dir / "bar_exp.png", hex(0xd8f59a), hex(0x6cc63a), hex(0x245f12)) && ok;
    ok = writeButtonSlot(dir / "button_slot.png") && ok;
    return ok ? 0 : 1;
}
