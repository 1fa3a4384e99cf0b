// The desktop host's window: a GTK 3 toplevel, phone-shaped by default,
// that draws the native chrome behind an overlay holding the web view, and
// drives the engine's frames from the window's frame clock.
//
// Frames: a tick callback of the frame clock runs one engine frame per
// display frame, paced down to the target frame rate. Events the engine
// receives between frames (page messages, load failures) wake the main loop
// and are delivered at once, without waiting for the next frame. The chrome
// is redrawn only when what it shows changes, so an idle client costs one
// cheap engine frame per tick.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gtk/ChromeModel.h"
#include "platform/gtk/ChromePainter.h"

namespace engine {
class Engine;
}

namespace platform::gtk {

enum class PointerEvent { Press, Release, Click, DoubleClick };

struct DesktopWindowConfig {
    std::string title = "Quorvel";
    int width = 432;  // a 9:16 portrait phone
    int height = 768;
};

class DesktopWindow {
public:
    DesktopWindow(engine::Engine& engine, DesktopWindowConfig config);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    GtkWindow* window() const { return window_; }
    // The overlay that web views are added to, over the chrome.
    GtkOverlay* overlay() const { return overlay_; }

    // Reads the chrome from the engine after every frame.
    void setChromeSource(std::function<void(ChromeModel&)> source) { chromeSource_ = std::move(source); }
    // Called with the object name under the pointer: a footer button's name,
    // or "HeaderPanel", "NewsArea", "FooterPanel".
    void setPointerHandler(std::function<void(const std::string& object, PointerEvent)> h) {
        pointerHandler_ = std::move(h);
    }
    // Called when the window's size changes (pixels) and once at start.
    void setResizeHandler(std::function<void(int width, int height)> h) { resizeHandler_ = std::move(h); }

    // Shows the window and starts ticking frames.
    void show();
    // Runs the main loop until the window is closed or quit() is called.
    void run();
    void quit();
    // Ends the session as the close button does (frames stop, run() returns).
    void requestClose();
    bool closed() const { return closed_; }
    // Runs the main loop until `frames` more engine frames have run, or
    // `timeoutSeconds` of real time passed, or the window closed. False on
    // timeout or close.
    bool runFrames(std::uint64_t frames, double timeoutSeconds = 30);
    // Runs the main loop for `seconds` of real time.
    void runFor(double seconds);

    // Delivers the engine's queued events now, unless a frame or another
    // delivery is under way (which then delivers them). Backends on the main
    // thread call it after posting, so a page message reaches the scene
    // without waiting for the main loop's next turn.
    void deliverEventsNow();
    // Runs `event` at once, as a delivery of its own, and returns true if
    // an event may be delivered now: between frames, outside another
    // delivery, with no event queued before it. Otherwise false (the caller
    // posts it). Saves a page message the trip through the queue.
    bool deliverNow(const std::function<void()>& event);

    // Saves the window's content (web view and chrome) as a PNG.
    bool saveScreenshot(const std::string& path, std::string& error);

    int width() const { return width_; }
    int height() const { return height_; }
    const ChromeModel& chrome() const { return chrome_; }
    std::uint64_t framesRun() const { return frames_; }
    std::uint64_t chromeRedraws() const { return redraws_; }

private:
    static gboolean onTick(GtkWidget*, GdkFrameClock* clock, gpointer self);
    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self);
    static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    void close();
    void frame();
    void refreshChrome();

    engine::Engine& engine_;
    DesktopWindowConfig config_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
    GtkWidget* canvas_ = nullptr;
    ChromePainter painter_;
    ChromeModel chrome_;
    ChromeModel scratch_;
    std::function<void(ChromeModel&)> chromeSource_;
    std::function<void(const std::string&, PointerEvent)> pointerHandler_;
    std::function<void(int, int)> resizeHandler_;
    std::string pressed_;
    guint tickId_ = 0;
    std::int64_t nextFrameUs_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t redraws_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool closed_ = false;
    bool quit_ = false;
    bool inFrame_ = false;
    bool inDelivery_ = false;
    std::atomic<bool> wakeQueued_{false};
};

}  // namespace platform::gtk
