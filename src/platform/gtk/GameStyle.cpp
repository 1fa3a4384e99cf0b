/*
 * Builds the widgets of the game's look and keeps the one stylesheet that dresses them. Lengths
 * are written in canvas units and turned into pixels by px() with a shared scale;
 * setGameStyleScale() writes the sheet anew for a new scale, and widgets already on screen follow
 * it through their style classes. Box spacing and size requests are not part of the sheet: they
 * are computed once, when a widget is made. The builders that need pixels set a scale themselves
 * if none was set before. The state is global and unlocked, for GTK's main thread.
 */
#include "platform/gtk/GameStyle.h"

#include "platform/gtk/PhraseBreaks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::gtk {

namespace {

// Made on the first scale set while a screen exists, then kept and reloaded.
GtkCssProvider* g_provider = nullptr;
// Zero means that no scale was set yet.
double g_scale = 0;

// Pixels for a length in canvas units, never below one pixel.
int px(double units) { return std::max(1, static_cast<int>(std::lround(units * g_scale))); }

// The px() arguments fill the %d places strictly in order, so a length added to or taken from the
// text needs the same change at the same place in the list. A literal percent sign is written %%.
// At scale 0.6 the panel's border of 4 units comes to 2.4 and is written as 2px, its radius of 18
// as 11px.
std::string css() {
    // snprintf cuts the text off at 8191 characters, so a sheet that grows past that needs a
    // larger buffer.
    char buf[8192];
    std::snprintf(
        buf, sizeof buf,
        ".quorvel-modal { background-color: rgba(2, 4, 12, 0.55); }\n"
        ".quorvel-panel {\n"
        "  background-image: linear-gradient(to bottom, #1c1a36, #090a18);\n"
        "  border: %dpx solid #e4bf62; border-radius: %dpx;\n"
        "  box-shadow: inset 0 0 0 %dpx #9c732e, 0 0 %dpx rgba(0, 0, 0, 0.8);\n"
        "  padding: %dpx %dpx %dpx %dpx;\n"
        "}\n"
        ".quorvel-text {\n"
        "  color: #f2eee2; font-family: \"DejaVu Sans\", \"Droid Sans Fallback\", sans-serif;\n"
        "  font-size: %dpx; text-shadow: 0 %dpx 0 rgba(0, 0, 0, 0.6);\n"
        "}\n"
        "button.quorvel-button {\n"
        "  background-image: linear-gradient(to bottom, #f0d088, #b88a3a 55%%, #8a6220);\n"
        "  border: %dpx solid #f6e2a8; border-radius: %dpx; box-shadow: 0 %dpx %dpx rgba(0, 0, 0, 0.6);\n"
        "  padding: %dpx %dpx; min-width: %dpx; text-shadow: none; -gtk-icon-shadow: none; outline-color: #fff6d8;\n"
        "}\n"
        "button.quorvel-button:hover { background-image: linear-gradient(to bottom, #f8dc98, #c89a48 55%%, #96702a); "
        "}\n"
        "button.quorvel-button:active, button.quorvel-button.pressed {\n"
        "  background-image: linear-gradient(to bottom, #8a6220, #b88a3a); box-shadow: none;\n"
        "}\n"
        "button.quorvel-button label {\n"
        "  color: #1e1406; font-family: \"DejaVu Sans\", \"Droid Sans Fallback\", sans-serif;\n"
        "  font-weight: bold; font-size: %dpx; text-shadow: none;\n"
        "}\n"
        "button.quorvel-button.quorvel-secondary {\n"
        "  background-image: linear-gradient(to bottom, #2a2850, #12132a); border-color: #9c732e; box-shadow: none;\n"
        "}\n"
        "button.quorvel-button.quorvel-secondary:hover { background-image: linear-gradient(to bottom, #34325e, "
        "#181a36); "
        "}\n"
        "button.quorvel-button.quorvel-secondary:active { background-image: linear-gradient(to bottom, #0c0d1e, "
        "#1c1a36); "
        "}\n"
        "button.quorvel-button.quorvel-secondary label { color: #e8e2cc; font-weight: normal; }\n"
        ".quorvel-text.quorvel-title { font-weight: bold; font-size: %dpx; }\n"
        ".quorvel-text.quorvel-detail { color: #b0b4ca; font-size: %dpx; }\n"
        ".quorvel-text.quorvel-highlight { color: #f6d77e; font-weight: bold; font-size: %dpx; }\n"
        ".quorvel-page-state { background-image: linear-gradient(to bottom, #161b35, #090c1c); }\n"
        // The keyboard's focus: a solid ring inside the button, drawn only
        // once the keyboard is used (GTK's visible focus), so the look under
        // the pointer is unchanged.
        "button.quorvel-button { outline: %dpx solid #2a1a04; outline-offset: -%dpx; -gtk-outline-radius: %dpx; }\n"
        "button.quorvel-button.quorvel-secondary { outline-color: #f6e2a8; }\n"
        // The footer's stand-in buttons over the painted ones: nothing of
        // their own but the focus ring, a gold rim with a faint glow.
        "button.quorvel-chrome-button {\n"
        "  background-image: none; background-color: transparent; border: none; box-shadow: none;\n"
        "  padding: 0; min-width: 0; min-height: 0;\n"
        "  outline: %dpx solid #f6e2a8; outline-offset: -%dpx; -gtk-outline-radius: %dpx;\n"
        "}\n"
        "button.quorvel-chrome-button:focus { background-color: rgba(228, 191, 98, 0.16); }\n",
        px(4), px(18), px(2), px(24), px(36), px(36), px(30), px(36), px(30), px(2), px(3), px(14), px(4), px(6),
        px(12), px(60), px(220), px(30), px(36), px(26), px(44), px(6), px(8), px(12), px(4), px(6), px(10));
    return buf;
}

// Draws in proportion to the shorter side, so the emblem fits whatever allocation it gets. In a
// 100 by 100 area the dot lies at (50, 78) with radius 6, the arcs have radii 17, 34 and 51, and
// the stroke runs from (12, 12) to (88, 90).
gboolean drawOfflineEmblem(GtkWidget* w, cairo_t* cr, gpointer) {
    const double width = gtk_widget_get_allocated_width(w);
    const double size = std::min<double>(width, gtk_widget_get_allocated_height(w));
    const double cx = width / 2.0;
    const double base = size * 0.78;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The floor keeps a tiny emblem visible: at size 20 the line would be 1.4 pixels and becomes
    // 1.5.
    cairo_set_line_width(cr, std::max(1.5, size * 0.07));
    cairo_set_source_rgba(cr, kGold.r, kGold.g, kGold.b, 0.55);
    // Three waves over a dot: a signal.
    for (int i = 1; i <= 3; ++i) {
        // Without a new sub-path cairo would join the end of one arc to the start of the next with
        // a straight line. Angles from -135 to -45 degrees point up, as cairo's y axis runs down.
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, base, size * 0.17 * i, -M_PI * 0.75, -M_PI * 0.25);
    }
    cairo_stroke(cr);
    cairo_arc(cr, cx, base, size * 0.06, 0, 2 * M_PI);
    cairo_fill(cr);
    // A stroke through it: no connection.
    cairo_set_source_rgba(cr, kGold.r, kGold.g, kGold.b, 0.9);
    cairo_move_to(cr, cx - size * 0.38, size * 0.12);
    cairo_line_to(cr, cx + size * 0.38, size * 0.9);
    cairo_stroke(cr);
    return TRUE;
}

}  // namespace

void setGameStyleScale(double scale) {
    // Written as a negation so that NaN is refused along with zero and negative values. An
    // unchanged scale returns early, which spares a reload and a restyle of the widgets.
    if (!(scale > 0) || scale == g_scale) return;
    // Stored before css() runs, because px() reads it.
    g_scale = scale;
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return;
    // The provider is added to the screen once; loading new data into it replaces the old rules,
    // so sheets never stack up.
    if (g_provider == nullptr) {
        g_provider = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(g_provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string text = css();
    gtk_css_provider_load_from_data(g_provider, text.c_str(), static_cast<gssize>(text.size()), nullptr);
}

// The fallback of 1.0 keeps a caller's product usable before any scale is set; after gamePanel()
// has run there is a real one.
double gameStyleScale() { return g_scale > 0 ? g_scale : 1.0; }

namespace {
// A layer filling its place that takes the presses, releases and scrolls
// over it (nothing below gets them), styled by `styleClass`, with `content`
// centred in it.
GtkWidget* pressTakingLayer(const char* styleClass, GtkWidget* content) {
    if (g_scale <= 0) setGameStyleScale(0.6);
    GtkWidget* layer = gtk_event_box_new();
    // The layer needs a visible window of its own to paint the background of its style class; an
    // input-only one would paint nothing.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(layer), TRUE);
    gtk_widget_add_events(layer, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK);
    gtk_style_context_add_class(gtk_widget_get_style_context(layer), styleClass);
    // Filling both ways makes the layer cover its whole place, while the content below keeps its
    // own size in the middle.
    gtk_widget_set_halign(layer, GTK_ALIGN_FILL);
    gtk_widget_set_valign(layer, GTK_ALIGN_FILL);
    gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(layer), content);
    // Still a floating reference: the caller adds it to a container or sinks it. The content now
    // belongs to the layer.
    return layer;
}
}  // namespace

GtkWidget* gameModalLayer(GtkWidget* panel) { return pressTakingLayer("quorvel-modal", panel); }

GtkWidget* gamePanel(double widthUnits) {
    // With the scale still zero, px() would turn every length into its minimum of 1. At 0.6 the
    // spacing of 34 units becomes 20 pixels and a width of 560 becomes 336.
    if (g_scale <= 0) setGameStyleScale(0.6);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, px(34));
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "quorvel-panel");
    gtk_widget_set_size_request(box, px(widthUnits), -1);
    return box;
}

// Hands back two widgets: the layer to place, and through `column` the box for the caller to fill.
// The layer owns the box, so the caller holds no reference to it.
GtkWidget* gamePageState(GtkWidget** column) {
    if (g_scale <= 0) setGameStyleScale(0.6);
    *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, px(34));
    return pressTakingLayer("quorvel-page-state", *column);
}

GtkWidget* gameOfflineEmblem(double sizeUnits) {
    GtkWidget* emblem = gtk_drawing_area_new();
    // This is the least size only; the draw handler goes by the size really allocated.
    gtk_widget_set_size_request(emblem, px(sizeUnits), px(sizeUnits));
    gtk_widget_set_halign(emblem, GTK_ALIGN_CENTER);
    g_signal_connect(emblem, "draw", G_CALLBACK(drawOfflineEmblem), nullptr);
    return emblem;
}

GtkWidget* gameText(const std::string& text, TextRole role) {
    GtkWidget* label = gtk_label_new(nullptr);
    // Japanese breaks at its phrases, not between any two characters.
    setPhraseText(GTK_LABEL(label), text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    // Justification only lines up the wrapped lines with each other; this centres the text as a
    // block within the label.
    gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);  // wrap at the panel's width, not the text's
    // Makes the label claim the panel's full width, which the wrapping then uses.
    gtk_widget_set_hexpand(label, TRUE);
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    gtk_style_context_add_class(style, "quorvel-text");
    // The role's class joins "quorvel-text" and does not replace it: the sheet's rules for roles
    // match both classes together, and so override the body's font size or colour.
    switch (role) {
        case TextRole::Body: break;
        case TextRole::Title: gtk_style_context_add_class(style, "quorvel-title"); break;
        case TextRole::Detail: gtk_style_context_add_class(style, "quorvel-detail"); break;
        case TextRole::Highlight: gtk_style_context_add_class(style, "quorvel-highlight"); break;
    }
    return label;
}

GtkWidget* gameButton(const std::string& label, ButtonRole role) {
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    // Keeps the button at its natural width, at least the sheet's minimum, where a vertical box
    // would stretch it from side to side.
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "quorvel-button");
    // Added on top of the base class, so padding, corners and font size stay those of the primary
    // button and the colours, shadow and weight change.
    if (role == ButtonRole::Secondary)
        gtk_style_context_add_class(gtk_widget_get_style_context(button), "quorvel-secondary");
    return button;
}

void setAnnounced(GtkWidget* widget, GtkOverlay* overlay, AtkRole role, const std::string& name) {
    // Asks the overlay and not the widget, because a panel may not be in any window yet when this
    // is called, as in GameAlerts::present(). Under an offscreen window the role and name stay
    // unset.
    if (GTK_IS_OFFSCREEN_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(overlay)))) return;
    // The accessible object belongs to the widget and is not released here.
    AtkObject* a = gtk_widget_get_accessible(widget);
    atk_object_set_role(a, role);
    atk_object_set_name(a, name.c_str());
}

}  // namespace platform::gtk
