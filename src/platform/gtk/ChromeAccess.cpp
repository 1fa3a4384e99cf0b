/*
 * Builds a transparent GtkFixed layer of real widgets over the painted chrome and keeps it in step
 * with a ChromeModel. The constructor creates the widgets once; update() then places, shows, hides
 * and fills them, and setProgress() drives the load bar separately. Two small GObject subclasses
 * at the top extend what the accessible objects report. The footer's lit state travels from
 * update() to the button's accessible through object data on the widget. update() also records
 * whether the footer is shown and whether it is busy, and the focus and press methods refuse to
 * act on those two flags.
 */
#include "platform/gtk/ChromeAccess.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gtk/ChromePainter.h"
#include "platform/gtk/GameStyle.h"

// Two widget types whose accessible objects say more than GTK's own: a
// footer button that reports its lit state as "selected", and a label whose
// changes a screen reader announces politely (a live region).
extern "C" {

// GObject requires the parent struct as the first member, so that a pointer to this type is also a
// valid pointer to its parent. The same holds for the instance and class structs below.
typedef struct {
    GtkButtonAccessible parent;
} QuorvelFooterButtonAccessible;
typedef struct {
    GtkButtonAccessibleClass parent_class;
} QuorvelFooterButtonAccessibleClass;
typedef struct {
    GtkButton parent;
} QuorvelFooterButton;
typedef struct {
    GtkButtonClass parent_class;
} QuorvelFooterButtonClass;

typedef struct {
    GtkLabelAccessible parent;
} QuorvelLiveLabelAccessible;
typedef struct {
    GtkLabelAccessibleClass parent_class;
} QuorvelLiveLabelAccessibleClass;
typedef struct {
    GtkLabel parent;
} QuorvelLiveLabel;
typedef struct {
    GtkLabelClass parent_class;
} QuorvelLiveLabelClass;

// Declared static ahead of G_DEFINE_TYPE, which gives the functions the macro defines internal
// linkage.
static GType quorvel_footer_button_accessible_get_type(void);
static GType quorvel_footer_button_get_type(void);
static GType quorvel_live_label_accessible_get_type(void);
static GType quorvel_live_label_get_type(void);

G_DEFINE_TYPE(QuorvelFooterButtonAccessible, quorvel_footer_button_accessible, GTK_TYPE_BUTTON_ACCESSIBLE)
G_DEFINE_TYPE(QuorvelFooterButton, quorvel_footer_button, GTK_TYPE_BUTTON)
G_DEFINE_TYPE(QuorvelLiveLabelAccessible, quorvel_live_label_accessible, GTK_TYPE_LABEL_ACCESSIBLE)
G_DEFINE_TYPE(QuorvelLiveLabel, quorvel_live_label, GTK_TYPE_LABEL)

static const char* const kSelectedKey = "quorvel-selected";

// Extends the parent's state set and passes its reference on to the caller. The widget is null
// once it has been destroyed while a client still holds the accessible; then only the parent's
// states are reported.
static AtkStateSet* footer_button_ref_state_set(AtkObject* obj) {
    AtkStateSet* set = ATK_OBJECT_CLASS(quorvel_footer_button_accessible_parent_class)->ref_state_set(obj);
    GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj));
    if (w != nullptr) {
        atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
        if (g_object_get_data(G_OBJECT(w), kSelectedKey) != nullptr) atk_state_set_add_state(set, ATK_STATE_SELECTED);
    }
    return set;
}

// Overrides one slot of the class table. The parent's version stays reachable through the
// parent_class pointer that G_DEFINE_TYPE fills in before this runs.
static void quorvel_footer_button_accessible_class_init(QuorvelFooterButtonAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->ref_state_set = footer_button_ref_state_set;
}
static void quorvel_footer_button_accessible_init(QuorvelFooterButtonAccessible*) {}
static void quorvel_footer_button_class_init(QuorvelFooterButtonClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), quorvel_footer_button_accessible_get_type());
}
static void quorvel_footer_button_init(QuorvelFooterButton*) {}

// Name and value are copied because whoever frees the attribute set frees each string with it. The
// returned list must replace the caller's, as appending to an empty list gives a new head.
static AtkAttributeSet* addAttribute(AtkAttributeSet* set, const char* name, const char* value) {
    auto* a = g_new(AtkAttribute, 1);
    a->name = g_strdup(name);
    a->value = g_strdup(value);
    return g_slist_append(set, a);
}

static AtkAttributeSet* live_label_get_attributes(AtkObject* obj) {
    AtkAttributeSet* set = ATK_OBJECT_CLASS(quorvel_live_label_accessible_parent_class)->get_attributes(obj);
    // As an ARIA live region "polite": read out when the reader is idle,
    // the whole text each time.
    set = addAttribute(set, "live", "polite");
    set = addAttribute(set, "container-live", "polite");
    set = addAttribute(set, "atomic", "true");
    set = addAttribute(set, "container-atomic", "true");
    return set;
}

static void quorvel_live_label_accessible_class_init(QuorvelLiveLabelAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->get_attributes = live_label_get_attributes;
}
static void quorvel_live_label_accessible_init(QuorvelLiveLabelAccessible*) {}
static void quorvel_live_label_class_init(QuorvelLiveLabelClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), quorvel_live_label_accessible_get_type());
}
static void quorvel_live_label_init(QuorvelLiveLabel*) {}

}  // extern "C"

namespace platform::gtk {

namespace {

// Ties the object name handed to the press callback to the text a screen reader speaks. The name
// is matched exactly, so its spelling matters.
struct FooterLabel {
    const char* object;
    const char* label;
};
// In the order of the footer's cells.
constexpr std::array<FooterLabel, 6> kFooterLabels = {{
    {"MyPageButton", "マイページ"},
    {"QuestButton", "クエスト"},
    {"CharacterButton", "キャラクター"},
    {"GuildButton", "ギルド"},
    {"ShopButton", "ショップ"},
    {"OhterButton", "その他"},
}};

// Set once in the constructor; update() only shows or hides the label that holds it.
constexpr const char* kPendingText = "反映待ちの購入があります";

AtkObject* accessible(GtkWidget* w) { return gtk_widget_get_accessible(w); }

// The painter draws the chrome: these widgets draw nothing themselves.
gboolean drawNothing(GtkWidget*, cairo_t*, gpointer) { return TRUE; }

// Returning TRUE from "draw" stops the signal before GTK's own drawing runs, while the widget
// keeps its size, state and accessible. The footer buttons do not go through here, so their focus
// ring can still be drawn.
GtkWidget* silent(GtkWidget* w) {
    g_signal_connect(w, "draw", G_CALLBACK(drawNothing), nullptr);
    return w;
}

// Ellipsizing keeps the label's minimum width small, so a long text does not push it wider than
// the size place() asks for.
GtkWidget* hiddenLabel() {
    GtkWidget* l = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
    return silent(l);
}

// update() calls this repeatedly, so an unchanged text is left alone and causes no new layout.
void setLabel(GtkWidget* label, const std::string& text) {
    if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// A label that says what it shows: "ゴールド 1,200", hidden while the value is empty.
void setValueLabel(GtkWidget* label, const char* meaning, const std::string& value) {
    gtk_widget_set_visible(label, !value.empty());
    setLabel(label, value.empty() ? std::string() : std::string(meaning) + " " + value);
}

}  // namespace

// The table is short enough for a linear scan; an unknown name gives an empty string.
std::string footerButtonLabel(const std::string& object) {
    for (const auto& f : kFooterLabels)
        if (object == f.object) return f.label;
    return {};
}

ChromeAccess::ChromeAccess(GtkOverlay* overlay, std::function<void(const std::string&)> press)
    : overlay_(overlay), press_(std::move(press)) {
    // Held until the destructor, which gives it back last.
    g_object_ref(overlay_);
    // A fallback, used only when no positive scale has been set before.
    if (gameStyleScale() <= 0) setGameStyleScale(0.6);
    layer_ = gtk_fixed_new();
    // A new widget's reference is floating; sinking it makes this object an owner of the layer
    // beside the overlay.
    g_object_ref_sink(layer_);
    gtk_widget_set_halign(layer_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(layer_, GTK_ALIGN_FILL);
    atk_object_set_role(accessible(layer_), ATK_ROLE_PANEL);

    level_ = hiddenLabel();
    name_ = hiddenLabel();
    job_ = hiddenLabel();
    gold_ = hiddenLabel();
    points_ = hiddenLabel();
    pending_ = hiddenLabel();
    gtk_label_set_text(GTK_LABEL(pending_), kPendingText);
    const char* barNames[] = {"HP", "MP", "EXP"};
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        // The range is 0 to 100, so update() multiplies its 0 to 1 fills by 100.
        bars_[i] = silent(gtk_level_bar_new_for_interval(0, 100));
        // No offsets: GTK's "low" / "high" marks mean nothing here.
        gtk_level_bar_remove_offset_value(GTK_LEVEL_BAR(bars_[i]), GTK_LEVEL_BAR_OFFSET_LOW);
        gtk_level_bar_remove_offset_value(GTK_LEVEL_BAR(bars_[i]), GTK_LEVEL_BAR_OFFSET_HIGH);
        gtk_level_bar_remove_offset_value(GTK_LEVEL_BAR(bars_[i]), GTK_LEVEL_BAR_OFFSET_FULL);
        atk_object_set_name(accessible(bars_[i]), barNames[i]);
    }
    news_ = silent(GTK_WIDGET(g_object_new(quorvel_live_label_get_type(), nullptr)));
    gtk_label_set_ellipsize(GTK_LABEL(news_), PANGO_ELLIPSIZE_END);
    // "News" goes in the description, not the name: a GTK label's accessible name is its text
    // unless one is set, and a fixed name would hide the news itself.
    atk_object_set_description(accessible(news_), "ニュース");
    progress_ = silent(gtk_progress_bar_new());
    atk_object_set_name(accessible(progress_), "読み込み中");

    // Everything starts at 0, 0. The widgets must be children of the layer before place() can read
    // and change their positions.
    for (GtkWidget* w : {level_, name_, job_, gold_, points_, pending_}) gtk_fixed_put(GTK_FIXED(layer_), w, 0, 0);
    for (GtkWidget* w : bars_) gtk_fixed_put(GTK_FIXED(layer_), w, 0, 0);
    gtk_fixed_put(GTK_FIXED(layer_), news_, 0, 0);
    gtk_fixed_put(GTK_FIXED(layer_), progress_, 0, 0);

    // The buttons in a row of equal cells, over the painted ones; arrow keys
    // move among them as in any row of buttons.
    footer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(footer_), TRUE);
    atk_object_set_role(accessible(footer_), ATK_ROLE_TOOL_BAR);
    atk_object_set_name(accessible(footer_), "メニュー");
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // objects_, buttons_, selected_, kFooterLabels and the model's footer buttons all share
        // this index.
        objects_[i] = kFooterLabels[i].object;
        GtkWidget* b = GTK_WIDGET(g_object_new(quorvel_footer_button_get_type(), nullptr));
        gtk_widget_set_name(b, kFooterLabels[i].object);
        gtk_style_context_add_class(gtk_widget_get_style_context(b), "quorvel-chrome-button");
        gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
        atk_object_set_name(accessible(b), kFooterLabels[i].label);
        // Index 0 becomes a null pointer, which stores nothing, but reading the missing key gives
        // null and so 0 again.
        g_object_set_data(G_OBJECT(b), "quorvel-index", GINT_TO_POINTER(static_cast<int>(i)));
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                             const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "quorvel-index"));
                             static_cast<ChromeAccess*>(self)->pressButton(static_cast<std::size_t>(index));
                         }),
                         this);
        gtk_box_pack_start(GTK_BOX(footer_), b, TRUE, TRUE, 0);
        buttons_[i] = b;
    }
    gtk_fixed_put(GTK_FIXED(layer_), footer_, 0, 0);

    gtk_overlay_add_overlay(overlay_, layer_);
    // Taps go through to the chrome's canvas, which handles them.
    gtk_overlay_set_overlay_pass_through(overlay_, layer_, TRUE);
    // The window's show_all leaves these as update() set them: a value
    // shows while the chrome shows it.
    for (GtkWidget* w : {level_, name_, job_, gold_, points_, pending_, news_, progress_})
        gtk_widget_set_no_show_all(w, TRUE);
    for (GtkWidget* w : bars_) gtk_widget_set_no_show_all(w, TRUE);
    gtk_widget_set_no_show_all(footer_, TRUE);
    // The footer box is skipped by show_all, so its children are shown here; they appear once
    // update() shows the box.
    for (GtkWidget* b : buttons_) gtk_widget_show(b);
    gtk_widget_show(layer_);
}

ChromeAccess::~ChromeAccess() {
    if (GtkWidget* layer = std::exchange(layer_, nullptr)) {
        // The click handlers carry this object as their data, so they are removed before the
        // widgets are torn down.
        for (GtkWidget* b : buttons_) g_signal_handlers_disconnect_by_data(b, this);
        gtk_widget_destroy(layer);
        g_object_unref(layer);
    }
    g_object_unref(overlay_);
}

// Moves and resizes a direct child of the layer, and only when something differs, since either
// change queues a new layout. The footer buttons are not placed here: their box shares out its own
// width.
void ChromeAccess::place(GtkWidget* w, int x, int y, int width, int height) {
    int cx = 0, cy = 0;
    gtk_container_child_get(GTK_CONTAINER(layer_), w, "x", &cx, "y", &cy, nullptr);
    if (cx != x || cy != y) gtk_fixed_move(GTK_FIXED(layer_), w, x, y);
    int cw = 0, ch = 0;
    gtk_widget_get_size_request(w, &cw, &ch);
    if (cw != width || ch != height) gtk_widget_set_size_request(w, width, height);
}

void ChromeAccess::update(const ChromeModel& model, int width, int height) {
    // With no usable size the widgets keep their last state.
    if (width <= 0 || height <= 0) return;
    const double s = model.scale > 0 ? model.scale : canvasScale(width, height);
    auto px = [](double v) { return static_cast<int>(std::lround(v)); };
    // A part is there while it lies on the screen; moved away it is hidden,
    // and its buttons take no focus.
    auto onScreen = [&](const cairo_rectangle_t& r) {
        // Touching an edge does not count: a part 100 high at y -100 ends at 0 and is hidden, at y
        // -99 it still shows.
        return r.x < width && r.x + r.width > 0 && r.y < height && r.y + r.height > 0;
    };

    const cairo_rectangle_t h = chromePartArea(model, ChromePart::Header, width, height);
    const bool header = model.header.panel.present && onScreen(h);
    if (header) {
        const auto& m = model.header;
        // While the header is partly slid off the top, its widgets are laid out from the screen's
        // top edge instead of above it.
        const double x = h.x, y = std::max(0.0, h.y), w = h.width;
        place(level_, px(x + 18 * s), px(y + 12 * s), px(140 * s), px(36 * s));
        place(name_, px(x + 170 * s), px(y + 12 * s), px(200 * s), px(36 * s));
        place(job_, px(x + 18 * s), px(y + 52 * s), px(300 * s), px(30 * s));
        // The right column is measured from the right edge: 318 is the width of 300 plus a margin
        // of 18. The pending mark fills that margin beside the points.
        place(gold_, px(x + w - 318 * s), px(y + 12 * s), px(300 * s), px(36 * s));
        place(points_, px(x + w - 318 * s), px(y + 52 * s), px(300 * s), px(30 * s));
        place(pending_, px(x + w - 18 * s), px(y + 52 * s), px(18 * s), px(30 * s));
        setValueLabel(level_, "レベル", m.level);
        setValueLabel(name_, "名前", m.name);
        setValueLabel(job_, "職業", m.job);
        setValueLabel(gold_, "ゴールド", m.gold);
        setValueLabel(points_, "サービスポイント", m.servicePoints);
        gtk_widget_set_visible(pending_, m.pendingMark);
        // Two margins of 18 and two gaps of 14 leave the rest for three bars. With s 1 and w 640
        // each is 192 wide, at 18, 224 and 430, the last ending at 622.
        const double gap = 14 * s, barW = (w - 36 * s - 2 * gap) / 3;
        // Must keep the order of the bar names given in the constructor.
        const float fills[] = {m.life, m.mana, m.exp};
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            place(bars_[i], px(x + 18 * s + i * (barW + gap)), px(y + 92 * s), px(barW), px(32 * s));
            const double value = std::clamp(static_cast<double>(fills[i]), 0.0, 1.0) * 100.0;
            if (gtk_level_bar_get_value(GTK_LEVEL_BAR(bars_[i])) != value)
                gtk_level_bar_set_value(GTK_LEVEL_BAR(bars_[i]), value);
            gtk_widget_show(bars_[i]);
        }
    } else {
        for (GtkWidget* wd : {level_, name_, job_, gold_, points_, pending_}) gtk_widget_hide(wd);
        for (GtkWidget* wd : bars_) gtk_widget_hide(wd);
    }
    // The bar straddles the header's lower edge: with s 1 and a header ending at 100 it covers 96
    // to 104. Without a header it lies at the top of the screen. Its visibility belongs to
    // setProgress().
    place(progress_, 0, header ? std::max(0, px(h.y + h.height - 4 * s)) : 0, width, std::max(1, px(8 * s)));

    const cairo_rectangle_t n = chromePartArea(model, ChromePart::News, width, height);
    const bool news = model.news.panel.present && onScreen(n);
    gtk_widget_set_visible(news_, news && !model.news.text.empty());
    if (news) {
        place(news_, px(n.x), px(n.y), px(n.width), px(n.height));
        // Text is written only while the news part is on screen, so a change made while it is away
        // reaches the label when it returns.
        setLabel(news_, model.news.text);
    }

    const cairo_rectangle_t f = chromePartArea(model, ChromePart::Footer, width, height);
    footerShown_ = model.footer.panel.present && onScreen(f);
    gtk_widget_set_visible(footer_, footerShown_);
    if (footerShown_) place(footer_, px(f.x), px(f.y), px(f.width), px(f.height));
    // While the busy layer is up the footer takes no taps: nor keys.
    const bool busy = !model.purchase.busy.empty();
    if (busy != busy_) {
        busy_ = busy;
        // Set on the box, this disables all its buttons at once.
        gtk_widget_set_sensitive(footer_, !busy_);
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const bool lit = model.footer.buttons[i].highlighted;
        if (lit == selected_[i]) continue;
        selected_[i] = lit;
        // The key must equal kSelectedKey. It is stored before the notification, so a client that
        // asks for the states in reply sees the new one; storing null removes the key.
        g_object_set_data(G_OBJECT(buttons_[i]), "quorvel-selected", lit ? GINT_TO_POINTER(1) : nullptr);
        atk_object_notify_state_change(accessible(buttons_[i]), ATK_STATE_SELECTED, lit);
    }
}

// A progress of 0 shows an empty bar, a negative one hides it, and 1.5 is drawn as full.
void ChromeAccess::setProgress(double progress) {
    const bool shown = progress >= 0;
    gtk_widget_set_visible(progress_, shown);
    if (shown) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), std::clamp(progress, 0.0, 1.0));
}

namespace {
// The window's focus widget, whether or not the window is the active one.
GtkWidget* windowFocus(GtkWidget* w) {
    GtkWidget* top = gtk_widget_get_toplevel(w);
    // A widget outside a window gets a toplevel that is not a GtkWindow, hence the check.
    return GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
}
}  // namespace

int ChromeAccess::focusedButton() const {
    GtkWidget* focus = windowFocus(layer_);
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (focus == buttons_[i]) return static_cast<int>(i);
    return -1;
}

bool ChromeAccess::focusButton(int i) {
    if (!footerShown_ || busy_) return false;
    const int n = static_cast<int>(buttons_.size());
    // The double remainder wraps negative indexes too: -1 gives (-1 + 6) % 6 = 5, and 6 gives 0.
    GtkWidget* b = buttons_[static_cast<std::size_t>(((i % n) + n) % n)];
    gtk_widget_grab_focus(b);
    // Makes the focus ring show even when the keyboard has not been used yet.
    if (GtkWidget* top = gtk_widget_get_toplevel(b); GTK_IS_WINDOW(top))
        gtk_window_set_focus_visible(GTK_WINDOW(top), TRUE);
    // Asks the window where the focus ended up, as the grab itself reports no failure.
    return windowFocus(b) == b;
}

bool ChromeAccess::focusFooter() {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (selected_[i]) return focusButton(static_cast<int>(i));
    return focusButton(0);
}

bool ChromeAccess::pressButton(std::size_t i) {
    // Both clicks and direct callers come through here, so the footer's state is checked again.
    // The result is true even when no callback was given.
    if (i >= buttons_.size() || !footerShown_ || busy_) return false;
    if (press_) press_(objects_[i]);
    return true;
}

}  // namespace platform::gtk
