#include "platform/gtk/DesktopWindow.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "platform/gtk/GameStyle.h"
#include "platform/gtk/ModalKeys.h"

namespace platform::gtk {

namespace {
// Height a window manager's title bar and frame take, at most, on common desktops.
constexpr int kTitleBarAllowance = 48;

// Where the page's place begins and ends (pixels from the screen's top and
// bottom edges): at the header's lower edge and the footer band's upper
// one, or at the screen's edge where the page host moved a band away.
int pageTop(const ChromeModel& chrome, double scale) {
    const auto& header = chrome.header.panel;
    return header.present ? std::max(0, static_cast<int>(std::lround((kHeaderHeight - header.offsetY) * scale))) : 0;
}
int pageBottom(const ChromeModel& chrome, double scale) {
    const auto& footer = chrome.footer.panel;
    return footer.present ? std::max(0, static_cast<int>(std::lround((kFooterHeight + footer.offsetY) * scale))) : 0;
}
}  // namespace

ScreenRect phoneScreen(int windowWidth, int windowHeight) {
    ScreenRect r{0, 0, std::max(0, windowWidth), std::max(0, windowHeight)};
    // Wider than 9:16: a centred column of the full height.
    if (static_cast<long>(r.width) * 16 > static_cast<long>(r.height) * 9) {
        const int w = static_cast<int>(std::lround(r.height * 9.0 / 16.0));
        r.x = (r.width - w) / 2;
        r.width = w;
    }
    return r;
}

void fitWindowSize(int& width, int& height, int workWidth, int workHeight, int frame) {
    if (width <= 0 || height <= 0 || workWidth <= 0 || workHeight <= frame) return;
    const double k =
        std::min({1.0, static_cast<double>(workWidth) / width, static_cast<double>(workHeight - frame) / height});
    if (k >= 1.0) return;
    width = std::max(1, static_cast<int>(std::floor(width * k)));
    height = std::max(1, static_cast<int>(std::floor(height * k)));
}

namespace {

// The first window's size, fitted into the work area of the primary monitor
// (the first one when none is primary).
void fitToMonitor(int& width, int& height) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    // A window manager adds a title bar above the window's own size; the
    // work area is for the whole window. Without one (a bare X server) the
    // window gets exactly its size.
    const bool managed =
        !GDK_IS_X11_DISPLAY(display) ||
        std::string(gdk_x11_screen_get_window_manager_name(gdk_display_get_default_screen(display))) != "unknown";
    fitWindowSize(width, height, work.width, work.height, managed ? kTitleBarAllowance : 0);
}

// Input reaches the page's view and the alerts as well as the window's own
// handlers: every key, press, scroll and touch of the process wakes the
// windows' frames (see DesktopWindow::still()) before GTK handles it.
std::vector<DesktopWindow*>& liveWindows() {
    static std::vector<DesktopWindow*> windows;
    return windows;
}

void wakeOnInput(GdkEvent* event, gpointer) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_END:
        case GDK_FOCUS_CHANGE:
            for (DesktopWindow* w : liveWindows()) w->wake();
            break;
        default: break;
    }
    gtk_main_do_event(event);
}

}  // namespace

DesktopWindow::DesktopWindow(engine::Engine& engine, DesktopWindowConfig config)
    : engine_(engine), config_(std::move(config)) {
    if (liveWindows().empty()) gdk_event_handler_set(wakeOnInput, nullptr, nullptr);
    liveWindows().push_back(this);
    fitToMonitor(config_.width, config_.height);
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, config_.title.c_str());
    gtk_window_set_default_size(window_, config_.width, config_.height);
    gtk_window_set_resizable(window_, TRUE);
    GError* iconError = nullptr;
    if (config_.iconFile.empty() || !g_file_test(config_.iconFile.c_str(), G_FILE_TEST_IS_REGULAR) ||
        !gtk_window_set_icon_from_file(window_, config_.iconFile.c_str(), &iconError)) {
        if (iconError != nullptr) {
            engine::logError("cannot read the app icon " + config_.iconFile + ": " + iconError->message);
            g_error_free(iconError);
        }
        gtk_window_set_icon_name(window_, config_.iconName.c_str());
    }
    if (config_.application != nullptr) gtk_window_set_application(window_, config_.application);
    windowWidth_ = config_.width;
    windowHeight_ = config_.height;
    const ScreenRect screen = phoneScreen(windowWidth_, windowHeight_);
    width_ = screen.width;
    height_ = screen.height;

    // The window holds a backdrop, and over it the game's screen (the chrome
    // canvas with the web views and panels over it) placed phone-shaped.
    outer_ = GTK_OVERLAY(gtk_overlay_new());
    backdrop_ = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(outer_), backdrop_);
    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    canvas_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(canvas_, 180, 320);
    gtk_widget_add_events(canvas_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    gtk_container_add(GTK_CONTAINER(overlay_), canvas_);
    gtk_overlay_add_overlay(outer_, GTK_WIDGET(overlay_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(outer_));
    // The painted chrome's stand-ins for the keyboard and screen readers lie
    // over the canvas, under the page; taps go through them to the canvas.
    access_ =
        std::make_unique<ChromeAccess>(overlay_, [this](const std::string& object) { pressFromKeyboard(object); });
    // What only paints is no object of its own for a screen reader.
    atk_object_set_role(gtk_widget_get_accessible(canvas_), ATK_ROLE_REDUNDANT_OBJECT);
    atk_object_set_role(gtk_widget_get_accessible(backdrop_), ATK_ROLE_REDUNDANT_OBJECT);
    // The progress line lies over the page's top edge; taps go through it.
    progressLine_ = std::make_unique<ProgressLine>(overlay_);
    atk_object_set_role(gtk_widget_get_accessible(progressLine_->widget()), ATK_ROLE_REDUNDANT_OBJECT);
    alerts_ = std::make_unique<GameAlerts>(overlay_);
    setGameStyleScale(canvasScale(width_, height_));
    alerts_->setPageInsets(static_cast<int>(kHeaderHeight * canvasScale(width_, height_)),
                           static_cast<int>(kFooterHeight * canvasScale(width_, height_)));

    g_signal_connect(outer_, "get-child-position", G_CALLBACK(onScreenPosition), this);
    g_signal_connect(backdrop_, "draw", G_CALLBACK(onDrawBackdrop), this);
    g_signal_connect(canvas_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(canvas_, "button-press-event", G_CALLBACK(onButton), this);
    g_signal_connect(canvas_, "button-release-event", G_CALLBACK(onButton), this);
    g_signal_connect(canvas_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(onKey), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    // Minimised, hidden or fully covered: the frames slow down.
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(onVisibility), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(onMapChange), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(onMapChange), this);
    // The window given up and taken back (another window became the active
    // one): the app's foreground, which the shop watches to look at the
    // store again when the player comes back.
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject* win, GParamSpec*, gpointer self) {
                         auto* w = static_cast<DesktopWindow*>(self);
                         w->wake();
                         w->engine_.app().setForeground(gtk_window_is_active(GTK_WINDOW(win)) != FALSE);
                     }),
                     this);

    // Events posted to the engine wake the main loop, which delivers them
    // between frames; at most one wake is queued at a time. Below the
    // default priority: WebKit's own dispatch (the page messages that are
    // being posted) goes first, and one wake then delivers them together,
    // still before the next frame is drawn.
    engine_.setEventWake([this] {
        if (wakeQueued_.exchange(true)) return;
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<DesktopWindow*>(self);
                w->wakeQueued_ = false;
                w->wake();
                w->deliverEventsNow();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    });
}

DesktopWindow::~DesktopWindow() {
    std::erase(liveWindows(), this);
    // GTK's own handler again, as it set it at start.
    if (liveWindows().empty())
        gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    engine_.setEventWake(nullptr);
    if (frameSource_ != nullptr) {
        g_source_destroy(frameSource_);
        g_source_unref(std::exchange(frameSource_, nullptr));
    }
    while (g_source_remove_by_user_data(this)) {
    }
    setPageWidget(nullptr);
    alerts_.reset();
    closed_ = true;  // going away: taking the panel down is no event
    hideFailurePanel();
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(canvas_, this);
    g_signal_handlers_disconnect_by_data(outer_, this);
    g_signal_handlers_disconnect_by_data(backdrop_, this);
    progressLine_.reset();
    access_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void DesktopWindow::show() {
    // The scene's first frame runs before the window is mapped: it makes the
    // page's web view and asks for the first page, so the web process starts
    // while the window is realised and shown, and the view is realised with
    // the window instead of after it (the first page was loaded some 15 ms
    // sooner in paired runs). The next frame is a period later.
    if (frames_ == 0 && !closed_) {
        frame();
        nextFrameUs_ = g_get_monotonic_time() + framePeriodUs();
    }
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Asks for the keyboard focus too (a bare X server gives none by
    // itself), so the page can take keys without a click first.
    gtk_window_present(window_);
    shown_ = true;
    if (!frameArmed() && !closed_) scheduleFrame();
}

void DesktopWindow::raise() {
    if (closed_) return;
    gtk_window_present(window_);
    engine::trace("window_raised");
}

void DesktopWindow::run() {
    quit_ = false;
    while (!closed_ && !quit_) gtk_main_iteration_do(TRUE);
}

void DesktopWindow::quit() {
    quit_ = true;
    g_main_context_wakeup(nullptr);
}

namespace {
// A one-shot timer that marks a deadline: the loop sleeps until something
// happens or the deadline passes, with no wake-ups in between.
struct Deadline {
    explicit Deadline(double seconds) {
        id = g_timeout_add(
            static_cast<guint>(std::max(0.0, seconds) * 1000.0 + 0.5),
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &passed);
    }
    ~Deadline() {
        if (!passed) g_source_remove(id);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool passed = false;
    guint id = 0;
};
}  // namespace

bool DesktopWindow::runFrames(std::uint64_t frames, double timeoutSeconds) {
    const std::uint64_t target = frames_ + frames;
    Deadline deadline(timeoutSeconds);
    // A wait counted in frames: they come at the full rate until it ends.
    ++framesAwaited_;
    wake();
    while (!closed_ && frames_ < target && !deadline.passed) gtk_main_iteration_do(TRUE);
    --framesAwaited_;
    return frames_ >= target;
}

void DesktopWindow::runFor(double seconds) {
    Deadline deadline(seconds);
    while (!closed_ && !deadline.passed) gtk_main_iteration_do(TRUE);
}

std::int64_t DesktopWindow::framePeriodUs() const {
    // Still is the slower of the two, in view or not.
    const double period = still()       ? 1.0 / kStillFrameRate
                          : background_ ? 1.0 / kBackgroundFrameRate
                                        : engine_.clock().framePeriod();
    return static_cast<std::int64_t>(period * 1e6);
}

void DesktopWindow::wake() {
    const bool wasStill = still();
    quietFrames_ = 0;
    // The frame due at the still rate runs now instead, and the frames
    // after it at the full rate (or the background's).
    if (wasStill) runNextFrameNow();
}

void DesktopWindow::runNextFrameNow() {
    if (!frameArmed()) return;
    disarmFrame();
    nextFrameUs_ = 0;
    scheduleFrame();
}

namespace {
// A source that fires at the ready time it is given and then waits to be
// armed again (its ready time -1 means never).
gboolean dispatchFrameSource(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_ready_time(source, -1);
    if (callback != nullptr) callback(data);
    return G_SOURCE_CONTINUE;
}
GSourceFuncs frameSourceFuncs = {nullptr, nullptr, dispatchFrameSource, nullptr, nullptr, nullptr};
}  // namespace

bool DesktopWindow::frameArmed() const {
    return frameSource_ != nullptr && g_source_get_ready_time(frameSource_) != -1;
}

void DesktopWindow::disarmFrame() {
    if (frameSource_ != nullptr) g_source_set_ready_time(frameSource_, -1);
}

void DesktopWindow::scheduleFrame() {
    if (closed_ || !shown_) return;
    if (frameSource_ == nullptr) {
        frameSource_ = g_source_new(&frameSourceFuncs, sizeof(GSource));
        // At the priority of redrawing, as frames of the frame clock would
        // run: input, WebKit's own dispatch and delivered events go first.
        g_source_set_priority(frameSource_, GDK_PRIORITY_REDRAW);
        g_source_set_callback(frameSource_, onFrameTimer, this, nullptr);
        g_source_set_name(frameSource_, "quorvel frame");
        g_source_attach(frameSource_, nullptr);
    }
    const std::int64_t now = g_get_monotonic_time();
    if (nextFrameUs_ == 0) nextFrameUs_ = now;
    // The loop wakes at the due time itself (rounded up to its millisecond).
    g_source_set_ready_time(frameSource_, std::max(now, nextFrameUs_));
}

gboolean DesktopWindow::onFrameTimer(gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (w->held_) return G_SOURCE_CONTINUE;  // armed again when released
    const std::int64_t now = g_get_monotonic_time();
    const std::int64_t period = w->framePeriodUs();
    // Pace to the frame rate: a late frame runs once and the schedule
    // starts again from it.
    w->nextFrameUs_ = now - w->nextFrameUs_ > period ? now + period : w->nextFrameUs_ + period;
    const bool wasStill = w->still();
    w->frame();
    // A still frame that found something to do: the next one comes at the
    // full rate, not a still period later.
    if (wasStill && !w->still()) w->nextFrameUs_ = std::min(w->nextFrameUs_, now + w->framePeriodUs());
    w->scheduleFrame();
    return G_SOURCE_CONTINUE;
}

gboolean DesktopWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    w->iconified_ = (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
    w->updateBackground();
    return FALSE;
}

gboolean DesktopWindow::onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    w->obscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    w->updateBackground();
    return FALSE;
}

gboolean DesktopWindow::onMapChange(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    w->unmapped_ = event->type == GDK_UNMAP;
    // A window mapped again is seen until told otherwise.
    if (!w->unmapped_) w->obscured_ = false;
    w->updateBackground();
    return FALSE;
}

void DesktopWindow::updateBackground() {
    const bool background = iconified_ || obscured_ || unmapped_;
    if (background == background_) return;
    background_ = background;
    engine::trace("window_background", {{"on", background_}});
    // Back in view: the next frame runs now, at the full rate from then on.
    // Into the background: the frame already due runs, then the slow rate.
    if (!background_) {
        quietFrames_ = 0;  // in view again: something to see
        runNextFrameNow();
    }
}

void DesktopWindow::setPageWidget(GtkWidget* page) {
    if (page == page_) return;
    if (page_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
    page_ = page;
    if (page_ != nullptr) g_object_add_weak_pointer(G_OBJECT(page_), reinterpret_cast<gpointer*>(&page_));
    gtk_widget_queue_draw(canvas_);
}

void DesktopWindow::invalidateChrome(const ScreenRect& area) {
    if (area.width <= 0 || area.height <= 0) return;
    gtk_widget_queue_draw_area(canvas_, area.x, area.y, area.width, area.height);
}

bool DesktopWindow::pageCover(GdkRectangle& out) const {
    if (page_ == nullptr || !gtk_widget_is_drawable(page_) || gtk_widget_get_parent(page_) != GTK_WIDGET(overlay_))
        return false;
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(page_, canvas_, 0, 0, &x, &y)) return false;
    out = {x, y, gtk_widget_get_allocated_width(page_), gtk_widget_get_allocated_height(page_)};
    return out.width > 0 && out.height > 0;
}

void DesktopWindow::holdFrames(bool hold) {
    if (held_ == hold) return;
    held_ = hold;
    if (hold) return;
    wake();
    scheduleFrame();
    deliverEventsNow();
}

void DesktopWindow::deliverEventsNow() {
    if (held_ || inFrame_ || inDelivery_ || !engine_.onMainThread()) return;
    inDelivery_ = true;
    engine_.dispatchEvents();
    inDelivery_ = false;
}

bool DesktopWindow::deliverNow(const std::function<void()>& event) {
    if (held_ || inFrame_ || inDelivery_ || !engine_.onMainThread() || engine_.hasPendingEvents()) return false;
    wake();
    inDelivery_ = true;
    engine_.deliverNow(event);
    inDelivery_ = false;
    return true;
}

void DesktopWindow::frame() {
    inFrame_ = true;
    engine_.runFrame();
    inFrame_ = false;
    ++frames_;
    // While transfers are in flight they also advance between frames, every
    // few milliseconds without blocking, so the round trips of a TLS
    // handshake do not cost a frame each; the timer goes when none is left,
    // leaving an idle window without wake-ups. Outcomes are still read by
    // the per-frame check.
    engine::TransferFactory* transfers = engine_.transferFactory();
    if (transferTimer_ == 0 && transfers != nullptr && transfers->active() > 0) {
        transferTimer_ = g_timeout_add(
            2,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<DesktopWindow*>(self);
                engine::TransferFactory* f = w->engine_.transferFactory();
                if (f == nullptr || f->active() == 0) {
                    w->transferTimer_ = 0;
                    return G_SOURCE_REMOVE;
                }
                if (!w->inFrame_) f->poll();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    const bool changed = refreshChrome();
    const bool scrolled = scrollNews();
    if (frameHandler_) frameHandler_();
    // Nothing went on in this frame (and nothing waits on the next ones):
    // after enough such frames in a row they come at the still rate.
    const bool quiet = engine_.takeQuiet() && !changed && !scrolled && framesAwaited_ == 0;
    quietFrames_ = quiet ? std::min(quietFrames_ + 1, kStillAfterFrames) : 0;
}

bool DesktopWindow::refreshChrome() {
    if (!chromeSource_) return false;
    chromeSource_(scratch_);
    for (auto& b : scratch_.footer.buttons) b.pressed = !pressed_.empty() && b.object == pressed_;
    if (scratch_ == chrome_) return false;
    if (scratch_.news.text != chrome_.news.text) newsSinceUs_ = g_get_monotonic_time();
    // Only the parts that changed are drawn again.
    for (const cairo_rectangle_int_t& r : painter_.changedAreas(chrome_, scratch_, width_, height_))
        invalidateChrome({r.x, r.y, r.width, r.height});
    std::swap(chrome_, scratch_);
    ++redraws_;
    access_->update(chrome_, width_, height_);
    placeProgressLine();
    placeFailurePanel();
    return true;
}

bool DesktopWindow::scrollNews() {
    if (!painter_.newsScrolls() || !chrome_.news.panel.present) return false;
    // A second at rest, then 80 canvas units a second; only the news row is
    // drawn again.
    const double s = canvasScale(width_, height_);
    const double seconds = (g_get_monotonic_time() - newsSinceUs_) / 1e6 - 1.0;
    painter_.setNewsScroll(std::max(0.0, seconds) * 80 * s);
    int x = 0, y = 0, w = 0, h = 0;
    painter_.newsArea(chrome_, width_, height_, x, y, w, h);
    gtk_widget_queue_draw_area(canvas_, x, y, w, h);
    return true;
}

void DesktopWindow::setLoadProgress(double progress) {
    if (progressLine_->set(progress)) {
        if (progressLine_->shown()) {
            // Over the web views (added after it), under an open alert.
            gtk_overlay_reorder_overlay(overlay_, progressLine_->widget(), -1);
            alerts_->raise();
        }
        engine::trace("progress_line", {{"shown", progressLine_->shown()}});
    }
    access_->setProgress(progressLine_->progress());
    if (progressLine_->shown()) placeProgressLine();
}

void DesktopWindow::placeProgressLine() {
    // Along the header's lower edge, or the screen's top edge while the
    // header is moved away.
    const double s = canvasScale(width_, height_);
    progressLine_->place(pageTop(chrome_, s), std::max(3, static_cast<int>(std::lround(8 * s))));
}

gboolean DesktopWindow::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    ++w->paints_;
    // What the page covers is not drawn: a page frame redraws the page's
    // area, and the chrome beneath it would be painted for nothing.
    GdkRectangle page{};
    if (w->pageCover(page)) {
        cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
        if (clip->status == CAIRO_STATUS_SUCCESS) {
            cairo_region_t* region = cairo_region_create();
            for (int i = 0; i < clip->num_rectangles; ++i) {
                const cairo_rectangle_t& c = clip->rectangles[i];
                const int x0 = static_cast<int>(std::floor(c.x)), y0 = static_cast<int>(std::floor(c.y));
                const cairo_rectangle_int_t r{x0, y0, static_cast<int>(std::ceil(c.x + c.width)) - x0,
                                              static_cast<int>(std::ceil(c.y + c.height)) - y0};
                cairo_region_union_rectangle(region, &r);
            }
            const cairo_rectangle_int_t covered{page.x, page.y, page.width, page.height};
            cairo_region_subtract_rectangle(region, &covered);
            const bool nothing = cairo_region_is_empty(region);
            if (!nothing) {
                gdk_cairo_region(cr, region);
                cairo_clip(cr);
            }
            cairo_region_destroy(region);
            cairo_rectangle_list_destroy(clip);
            if (nothing) {
                ++w->paintsSkipped_;
                return TRUE;
            }
        } else {
            cairo_rectangle_list_destroy(clip);
        }
    }
    w->painter_.paint(cr, w->chrome_, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    return TRUE;
}

gboolean DesktopWindow::onScreenPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (child != GTK_WIDGET(w->overlay_)) return FALSE;
    GtkAllocation all{};
    gtk_widget_get_allocation(GTK_WIDGET(w->outer_), &all);
    w->windowWidth_ = all.width;
    w->windowHeight_ = all.height;
    const ScreenRect r = phoneScreen(all.width, all.height);
    int minW = 0, minH = 0;
    gtk_widget_get_preferred_width(child, &minW, nullptr);
    gtk_widget_get_preferred_height(child, &minH, nullptr);
    *out = {r.x, r.y, std::max(r.width, minW), std::max(r.height, minH)};
    return TRUE;
}

gboolean DesktopWindow::onDrawBackdrop(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    // The game's screen covers the backdrop in its column (the chrome
    // canvas paints all of it): only the bands beside it are drawn.
    const int width = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    // (An overlay child's allocation is in its own window: where it lies in
    // the backdrop comes from translating its origin.)
    GdkRectangle screen{0, 0, gtk_widget_get_allocated_width(GTK_WIDGET(w->overlay_)),
                        gtk_widget_get_allocated_height(GTK_WIDGET(w->overlay_))};
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(w->overlay_), widget, 0, 0, &screen.x, &screen.y))
        screen.width = screen.height = 0;
    GdkRectangle clip{};
    if (gdk_cairo_get_clip_rectangle(cr, &clip) && clip.x >= screen.x && clip.y >= screen.y &&
        clip.x + clip.width <= screen.x + screen.width && clip.y + clip.height <= screen.y + screen.height)
        return TRUE;
    if (screen.width > 0 && screen.height > 0) {
        cairo_rectangle(cr, 0, 0, width, h);
        cairo_rectangle(cr, screen.x + screen.width, screen.y, -screen.width, screen.height);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
    }
    // Darker than the chrome, so the phone-shaped screen stands out from it.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, kNavyBottom.r * 0.8, kNavyBottom.g * 0.8, kNavyBottom.b * 0.8);
    cairo_pattern_add_color_stop_rgb(p, 1, kNavyBottom.r * 0.4, kNavyBottom.g * 0.4, kNavyBottom.b * 0.4);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    return TRUE;
}

void DesktopWindow::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (allocation->width == w->width_ && allocation->height == w->height_ && w->frames_ > 0) return;
    w->wake();
    w->width_ = allocation->width;
    w->height_ = allocation->height;
    setGameStyleScale(canvasScale(w->width_, w->height_));
    const double s = canvasScale(w->width_, w->height_);
    w->alerts_->setPageInsets(static_cast<int>(kHeaderHeight * s), static_cast<int>(kFooterHeight * s));
    w->placeFailurePanel();
    w->access_->update(w->chrome_, w->width_, w->height_);
    if (w->resizeHandler_) w->resizeHandler_(w->width_, w->height_);
}

gboolean DesktopWindow::onButton(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (event->button != GDK_BUTTON_PRIMARY || !w->pointerHandler_) return FALSE;
    std::string target = w->painter_.buttonAt(w->chrome_, w->width_, w->height_, event->x, event->y);
    if (target.empty()) target = w->painter_.markAt(w->chrome_, w->width_, w->height_, event->x, event->y);
    if (target.empty()) target = w->painter_.panelAt(w->chrome_, w->width_, w->height_, event->x, event->y);
    if (event->type == GDK_BUTTON_PRESS) {
        w->pressed_ = target;
        if (!target.empty()) w->pointerHandler_(target, PointerEvent::Press);
    } else if (event->type == GDK_2BUTTON_PRESS) {
        if (!target.empty()) w->pointerHandler_(target, PointerEvent::DoubleClick);
    } else if (event->type == GDK_BUTTON_RELEASE) {
        const std::string pressed = std::exchange(w->pressed_, std::string());
        if (!pressed.empty()) w->pointerHandler_(pressed, PointerEvent::Release);
        // A click is a press and release on the same object.
        if (!pressed.empty() && pressed == target) w->pointerHandler_(target, PointerEvent::Click);
    }
    // The pressed look shows (and goes) at once, not a frame later.
    w->refreshChrome();
    return TRUE;
}

void DesktopWindow::pressFromKeyboard(const std::string& object) {
    if (!pointerHandler_ || closed_) return;
    pointerHandler_(object, PointerEvent::Press);
    pointerHandler_(object, PointerEvent::Release);
    pointerHandler_(object, PointerEvent::Click);
    refreshChrome();
}

bool DesktopWindow::chromeKey(const GdkEventKey& key) {
    const guint mods = key.state & gtk_accelerator_get_default_mod_mask();
    // Alt+1 to Alt+6 press a footer button (the web view has no use for them).
    if (mods == GDK_MOD1_MASK) {
        int digit = -1;
        if (key.keyval >= GDK_KEY_1 && key.keyval <= GDK_KEY_6) digit = static_cast<int>(key.keyval - GDK_KEY_1);
        if (key.keyval >= GDK_KEY_KP_1 && key.keyval <= GDK_KEY_KP_6)
            digit = static_cast<int>(key.keyval - GDK_KEY_KP_1);
        if (digit < 0) return false;
        access_->pressButton(static_cast<std::size_t>(digit));
        return true;
    }
    const int at = access_->focusedButton();
    // Tab out of the page's last item: the page hands the focus on to the
    // footer, and then the web view passes the same key, unhandled, on to
    // the window, which would move the focus a second time (past
    // マイページ). That second delivery carries the same time stamp.
    if (key.keyval == GDK_KEY_Tab || key.keyval == GDK_KEY_ISO_Left_Tab || key.keyval == GDK_KEY_KP_Tab) {
        GtkWidget* focus = gtk_window_get_focus(window_);
        if (focus != nullptr && focus == page_) {
            pageTabTime_ = key.time;
            return false;
        }
        if (at >= 0 && key.time == pageTabTime_ && key.time != GDK_CURRENT_TIME) return true;
        // From the footer's ends into the page, at its first or last item
        // (the web view alone would go back to the item it had last).
        const bool back = key.keyval == GDK_KEY_ISO_Left_Tab || (mods & GDK_SHIFT_MASK) != 0;
        if ((at == 5 && !back) || (at == 0 && back)) {
            if (page_ == nullptr || !gtk_widget_is_drawable(page_)) return false;
            gtk_widget_grab_focus(page_);
            if (pageFocusHandler_) pageFocusHandler_(back);
            return true;
        }
        return false;
    }
    // F6 moves between the page and the footer, as between a desktop app's panes.
    if (key.keyval == GDK_KEY_F6 && (mods & ~GDK_SHIFT_MASK) == 0) {
        if (at < 0) {
            access_->focusFooter();
        } else if (page_ != nullptr && gtk_widget_is_drawable(page_)) {
            gtk_widget_grab_focus(page_);
        } else if (failurePanel_ != nullptr && retryButton_ != nullptr) {
            gtk_widget_grab_focus(retryButton_);
        }
        return true;
    }
    if (at < 0 || mods != 0) return false;
    // Within the footer the arrows move along the row, wrapping at its ends.
    switch (key.keyval) {
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: access_->focusButton(at - 1); return true;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: access_->focusButton(at + 1); return true;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home: access_->focusButton(0); return true;
        case GDK_KEY_End:
        case GDK_KEY_KP_End: access_->focusButton(5); return true;
        default: return false;
    }
}

gboolean DesktopWindow::onKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    // While an alert or the sheet holds the keyboard the chrome's keys are off.
    if (event->type == GDK_KEY_PRESS && !ModalKeys::heldIn(GTK_WIDGET(w->window_)) && w->chromeKey(*event)) return TRUE;
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    // The back key closes an alert, as on a phone, and goes no further.
    if (w->alerts_->showing()) {
        if (event->type == GDK_KEY_PRESS) w->alerts_->answer();
        return TRUE;
    }
    w->engine_.input().setKey(engine::Key::Escape, event->type == GDK_KEY_PRESS);
    return TRUE;
}

gboolean DesktopWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<DesktopWindow*>(self)->close();
    return TRUE;  // the window is destroyed with this object
}

void DesktopWindow::requestClose() {
    close();
    g_main_context_wakeup(nullptr);
}

void DesktopWindow::close() {
    if (closed_) return;
    closed_ = true;
    // Alerts still open are answered, so their pages do not wait on them.
    alerts_->dismissAll();
    disarmFrame();
    gtk_widget_hide(GTK_WIDGET(window_));
}

void DesktopWindow::showFailurePanel(const std::string& text, const std::string& button,
                                     std::function<void()> onRetry) {
    onRetry_ = std::move(onRetry);
    if (failurePanel_ != nullptr) return;
    // A state of the page, not a dialog: the page's whole place, no frame.
    GtkWidget* column = nullptr;
    failurePanel_ = gamePageState(&column);
    g_object_ref_sink(failurePanel_);
    gtk_widget_set_name(failurePanel_, "FailurePanel");
    // For screen readers the page's place says what happened.
    atk_object_set_role(gtk_widget_get_accessible(failurePanel_), ATK_ROLE_PANEL);
    atk_object_set_name(gtk_widget_get_accessible(failurePanel_), text.c_str());
    gtk_box_pack_start(GTK_BOX(column), gameOfflineEmblem(150), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), gameText(text, TextRole::Title), FALSE, FALSE, 0);
    retryButton_ = gameButton(button);
    gtk_widget_set_name(retryButton_, "RetryButton");
    gtk_box_pack_start(GTK_BOX(column), retryButton_, FALSE, FALSE, 0);
    g_signal_connect(retryButton_, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<DesktopWindow*>(self)->pressRetry(); }),
                     this);
    placeFailurePanel();
    gtk_overlay_add_overlay(overlay_, failurePanel_);
    // Alerts stay on top of it.
    if (alerts_->showing()) alerts_->raise();
    gtk_widget_show_all(failurePanel_);
    engine::trace("failure_panel", {{"shown", true}});
}

void DesktopWindow::placeFailurePanel() {
    if (failurePanel_ == nullptr) return;
    // The page's whole place; its texts wrap at a panel's width.
    const double s = canvasScale(width_, height_);
    gtk_widget_set_margin_top(failurePanel_, pageTop(chrome_, s));
    gtk_widget_set_margin_bottom(failurePanel_, pageBottom(chrome_, s));
    gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(failurePanel_)), static_cast<int>(560 * s), -1);
}

void DesktopWindow::hideFailurePanel() {
    if (failurePanel_ == nullptr) return;
    GtkWidget* panel = std::exchange(failurePanel_, nullptr);
    retryButton_ = nullptr;
    gtk_widget_destroy(panel);
    g_object_unref(panel);
    if (!closed_) engine::trace("failure_panel", {{"shown", false}});
}

bool DesktopWindow::pressRetry() {
    if (failurePanel_ == nullptr) return false;
    // The callback may load the page at once; it stays set for the next failure.
    auto retry = onRetry_;
    if (retry) retry();
    return true;
}

bool DesktopWindow::saveScreenshot(const std::string& path, std::string& error) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_))) {
        error = "the window is not shown";
        return false;
    }
    // Let pending drawing reach the screen first.
    gtk_widget_queue_draw(GTK_WIDGET(window_));
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gdk_display_sync(gdk_window_get_display(gw));
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (pixbuf == nullptr) {
        error = "cannot read the window's pixels";
        return false;
    }
    GError* err = nullptr;
    const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &err, nullptr) == TRUE;
    g_object_unref(pixbuf);
    if (!ok) {
        error = err != nullptr ? err->message : "cannot write " + path;
        if (err != nullptr) g_error_free(err);
    }
    return ok;
}

}  // namespace platform::gtk
