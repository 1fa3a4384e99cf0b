// The game's look for native widgets drawn inside the window (alerts, the
// load failure panel, dialogs of the desktop host): a dark navy panel with a
// gold frame, light text in the game's font, gold buttons. The chrome painter
// uses the same colours and font, so everything native looks like one game.
//
// Sizes follow the canvas scale (screen pixels per unit of the 720 x 1280
// reference canvas): call setGameStyleScale() when it changes.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace platform::gtk {

struct Rgb {
    double r, g, b;
};
inline constexpr Rgb kNavyTop{0.086, 0.106, 0.208};
inline constexpr Rgb kNavyBottom{0.035, 0.047, 0.110};
inline constexpr Rgb kGold{0.894, 0.749, 0.384};
inline constexpr Rgb kGoldDeep{0.612, 0.451, 0.180};
inline constexpr Rgb kText{0.949, 0.933, 0.886};
inline constexpr Rgb kTextDim{0.690, 0.706, 0.792};

// The game's font stack (Latin glyphs first, then Japanese), as a Pango
// family list.
inline constexpr const char* kGameFontFamily = "DejaVu Sans, Droid Sans Fallback, Sans";

// Installs the game's style sheet on the default screen (once) at that
// canvas scale, or reloads it at a new scale.
void setGameStyleScale(double scale);

// A layer over the whole screen of the game that dims what is below and
// takes every pointer event, so nothing under it can be tapped while it
// shows; `panel` sits centred in it. Add it to the window's overlay.
GtkWidget* gameModalLayer(GtkWidget* panel);
// A dark, gold-framed panel: a vertical box to put texts and buttons in.
// Its width is `widthUnits` canvas units at the current scale.
GtkWidget* gamePanel(double widthUnits);
// Gives `widget` (a panel of a layer over `overlay`) the role and name a
// screen reader announces as it appears; a layer built unseen in an
// offscreen window (the warm-up of the window's layers) keeps a plain role,
// so nobody hears it.
void setAnnounced(GtkWidget* widget, GtkOverlay* overlay, AtkRole role, const std::string& name);
enum class TextRole {
    Body,       // the panel's text
    Title,      // bold and larger: what the panel is about
    Detail,     // smaller and dimmer: a detail under the title
    Highlight,  // gold, bold and large: the figure that matters (a price)
};
// A page state shown in a page's place (after a failed load): it fills that
// place with the game's navy, so nothing of the chrome's backdrop shows
// through, and takes the taps there. `column` gets the centred box to put
// texts and buttons in.
GtkWidget* gamePageState(GtkWidget** column);
// The emblem of a page that cannot be reached (a signal struck through),
// `sizeUnits` canvas units across.
GtkWidget* gameOfflineEmblem(double sizeUnits);
// A centred, wrapping text in the game's font.
GtkWidget* gameText(const std::string& text, TextRole role = TextRole::Body);
enum class ButtonRole {
    Primary,    // gold: the answer the panel is for
    Secondary,  // dark with a gold rim: the way out (cancel)
};
// A button with a label, centred.
GtkWidget* gameButton(const std::string& label, ButtonRole role = ButtonRole::Primary);

// The canvas scale the style sheet was last set to.
double gameStyleScale();

}  // namespace platform::gtk
