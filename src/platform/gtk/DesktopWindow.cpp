#include "platform/gtk/DesktopWindow.h"

#include <algorithm>
#include <exception>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace platform::gtk {

DesktopWindow::DesktopWindow(engine::Engine& engine, DesktopWindowConfig config)
    : engine_(engine), config_(std::move(config)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, config_.title.c_str());
    gtk_window_set_default_size(window_, config_.width, config_.height);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_icon_name(window_, "applications-games");
    width_ = config_.width;
    height_ = config_.height;

    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    canvas_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(canvas_, 180, 320);
    gtk_widget_add_events(canvas_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    gtk_container_add(GTK_CONTAINER(overlay_), canvas_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));

    g_signal_connect(canvas_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(canvas_, "button-press-event", G_CALLBACK(onButton), this);
    g_signal_connect(canvas_, "button-release-event", G_CALLBACK(onButton), this);
    g_signal_connect(canvas_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(onKey), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);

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
                w->deliverEventsNow();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    });
}

DesktopWindow::~DesktopWindow() {
    engine_.setEventWake(nullptr);
    while (g_source_remove_by_user_data(this)) {
    }
    if (tickId_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(window_), tickId_);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(canvas_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void DesktopWindow::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (tickId_ == 0) tickId_ = gtk_widget_add_tick_callback(GTK_WIDGET(window_), onTick, this, nullptr);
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
        id = g_timeout_add(static_cast<guint>(std::max(0.0, seconds) * 1000.0 + 0.5),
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
    while (!closed_ && frames_ < target && !deadline.passed) gtk_main_iteration_do(TRUE);
    return frames_ >= target;
}

void DesktopWindow::runFor(double seconds) {
    Deadline deadline(seconds);
    while (!closed_ && !deadline.passed) gtk_main_iteration_do(TRUE);
}

gboolean DesktopWindow::onTick(GtkWidget*, GdkFrameClock* clock, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    const std::int64_t now = gdk_frame_clock_get_frame_time(clock);
    const std::int64_t period = static_cast<std::int64_t>(w->engine_.clock().framePeriod() * 1e6);
    // Pace to the target frame rate: a display faster than the target skips
    // ticks; a late tick runs one frame and the schedule starts again from it.
    if (w->nextFrameUs_ != 0 && now + period / 8 < w->nextFrameUs_) return G_SOURCE_CONTINUE;
    w->nextFrameUs_ = (w->nextFrameUs_ == 0 || now - w->nextFrameUs_ > period) ? now + period
                                                                                : w->nextFrameUs_ + period;
    w->frame();
    return G_SOURCE_CONTINUE;
}

void DesktopWindow::deliverEventsNow() {
    if (inFrame_ || inDelivery_ || !engine_.onMainThread()) return;
    inDelivery_ = true;
    engine_.dispatchEvents();
    inDelivery_ = false;
}

bool DesktopWindow::deliverNow(const std::function<void()>& event) {
    if (inFrame_ || inDelivery_ || !engine_.onMainThread() || engine_.hasPendingEvents()) return false;
    inDelivery_ = true;
    // An exception must not unwind through GTK's C code: it ends this
    // event with an error line, and the loop goes on.
    try {
        event();
    } catch (const std::exception& ex) {
        engine::logError(std::string("page event failed: ") + ex.what());
    } catch (...) {
        engine::logError("page event failed: unknown exception");
    }
    inDelivery_ = false;
    return true;
}

void DesktopWindow::frame() {
    inFrame_ = true;
    engine_.runFrame();
    inFrame_ = false;
    ++frames_;
    refreshChrome();
}

void DesktopWindow::refreshChrome() {
    if (!chromeSource_) return;
    chromeSource_(scratch_);
    if (scratch_ == chrome_) return;
    std::swap(chrome_, scratch_);
    ++redraws_;
    gtk_widget_queue_draw(canvas_);
}

gboolean DesktopWindow::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    w->painter_.paint(cr, w->chrome_, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    return TRUE;
}

void DesktopWindow::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (allocation->width == w->width_ && allocation->height == w->height_ && w->frames_ > 0) return;
    w->width_ = allocation->width;
    w->height_ = allocation->height;
    if (w->resizeHandler_) w->resizeHandler_(w->width_, w->height_);
}

gboolean DesktopWindow::onButton(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (event->button != GDK_BUTTON_PRIMARY || !w->pointerHandler_) return FALSE;
    std::string target = w->painter_.buttonAt(w->chrome_, w->width_, w->height_, event->x, event->y);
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
    return TRUE;
}

gboolean DesktopWindow::onKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (event->keyval != GDK_KEY_Escape) return FALSE;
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
    if (tickId_ != 0) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(window_), tickId_);
        tickId_ = 0;
    }
    gtk_widget_hide(GTK_WIDGET(window_));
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
