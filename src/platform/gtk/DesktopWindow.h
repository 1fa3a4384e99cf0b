// The desktop host's window: a GTK 3 toplevel, phone-shaped by default,
// that draws the native chrome behind an overlay holding the web view, and
// drives the engine's frames from a timer of the main loop.
//
// Frames: a timer of the main loop runs the engine's frames at the target
// frame rate, apart from the window's frame clock, which then runs only when
// something is drawn: the page's own frames are painted as soon as they come,
// not at the phase of a second 60 Hz clock. While the window is minimised,
// hidden or fully covered the frames slow to a few a second (sound plays on;
// events are still delivered as they come). Events the engine receives
// between frames (page messages, load failures) wake the main loop and are
// delivered at once, without waiting for the next frame.
//
// Drawing: the chrome is redrawn only where what it shows changed (the
// panel or the button cell), and never under the page: the page's web view
// covers its part of the screen, so a page frame costs the window no chrome
// painting at all.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/ChromeAccess.h"
#include "platform/gtk/ChromeModel.h"
#include "platform/gtk/ChromePainter.h"
#include "platform/gtk/GameAlerts.h"
#include "platform/gtk/ProgressLine.h"

namespace engine {
class Engine;
}

namespace platform::gtk {

enum class PointerEvent { Press, Release, Click, DoubleClick };

struct DesktopWindowConfig {
    std::string title = "Quorvel";
    int width = 432;  // a 9:16 portrait phone
    int height = 768;
    // The application the window belongs to (its id is the window's app
    // id), or null.
    GtkApplication* application = nullptr;
    // The app's icon: this PNG when it exists, else the icon theme's icon
    // of that name.
    std::string iconFile;
    std::string iconName = "net.quorvel.Client";
};

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Where the game's phone-shaped screen lies in a window of that size: the
// whole window while it is no wider than 9:16; in a wider (landscape or
// maximised) window, a 9:16 column of the window's height, centred on a
// dark backdrop.
ScreenRect phoneScreen(int windowWidth, int windowHeight);

// A first window size that fits in a work area (the monitor's space free of
// panels, less `frame` pixels of height for the title bar a window manager
// adds): scaled down, shape kept, when the asked size does not fit.
void fitWindowSize(int& width, int& height, int workWidth, int workHeight, int frame);

class DesktopWindow {
public:
    DesktopWindow(engine::Engine& engine, DesktopWindowConfig config);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    GtkWindow* window() const { return window_; }
    // The overlay that web views are added to, over the chrome.
    GtkOverlay* overlay() const { return overlay_; }
    // The chrome's drawing area (pointer events arrive on it).
    GtkWidget* canvas() const { return canvas_; }
    // Page alerts drawn in the window, over the page.
    GameAlerts& alerts() { return *alerts_; }
    // The chrome's focusable, accessible stand-ins (the footer's buttons, the
    // header's values, the news line).
    ChromeAccess& chromeAccess() { return *access_; }

    // Reads the chrome from the engine after every frame.
    void setChromeSource(std::function<void(ChromeModel&)> source) { chromeSource_ = std::move(source); }
    // Called with the object name under the pointer: a footer button's name,
    // or "HeaderPanel", "NewsArea", "FooterPanel".
    void setPointerHandler(std::function<void(const std::string& object, PointerEvent)> h) {
        pointerHandler_ = std::move(h);
    }
    // Called when Tab takes the focus from the footer into the page: the
    // page's first item (or its last one, `last`, for Shift+Tab) is to take
    // it, as a browser starts a page's Tab order.
    void setPageFocusHandler(std::function<void(bool last)> h) { pageFocusHandler_ = std::move(h); }
    // Called after every engine frame (after the chrome was read).
    void setFrameHandler(std::function<void()> h) { frameHandler_ = std::move(h); }
    // Called when the window's size changes (pixels) and once at start.
    void setResizeHandler(std::function<void(int width, int height)> h) { resizeHandler_ = std::move(h); }
    // The overlay child that shows the page (the web view): it paints every
    // pixel of its allocation while it is drawable, so the chrome under it
    // is not drawn then. Null for none; the window forgets it when it goes.
    void setPageWidget(GtkWidget* page);
    // Draws that part of the chrome canvas again (canvas pixels), for chrome
    // pieces drawn over the panels that change between frames.
    void invalidateChrome(const ScreenRect& area);

    // Runs the scene's first frame (when none has run), then shows the
    // window and starts ticking frames.
    void show();
    // Brings the window to the front (another start of the client asked).
    void raise();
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

    // The load progress line under the header: `progress` from 0 to 1 while
    // a page loads, below 0 for none (the line goes). With no progress for
    // half a second, a stripe runs along it until the load ends.
    void setLoadProgress(double progress);
    double loadProgress() const { return progressLine_->progress(); }
    bool loadProgressMoving() const { return progressLine_->moving(); }

    // A page state in place of the page while it is hidden after a failed
    // load: the page's whole area, with an emblem, `text` and a button that
    // calls `onRetry`. The chrome around it stays usable. Showing it again
    // only changes nothing.
    void showFailurePanel(const std::string& text, const std::string& button, std::function<void()> onRetry);
    void hideFailurePanel();
    bool failurePanelShown() const { return failurePanel_ != nullptr; }
    // Presses the failure panel's button; false when the panel is not shown.
    bool pressRetry();

    // Saves the window's content (web view and chrome) as a PNG.
    bool saveScreenshot(const std::string& path, std::string& error);
    // Holds the engine's frames and the delivery of its queued events while
    // `hold` is true (the main loop goes on drawing, the page goes on), so
    // that what the window shows stays the state of the last frame, e.g. for
    // a screenshot of it. Releasing runs what waited.
    void holdFrames(bool hold);
    bool framesHeld() const { return held_; }

    // The game's screen (chrome and page) in pixels: phone-shaped, inside
    // the window (see phoneScreen()).
    int width() const { return width_; }
    int height() const { return height_; }
    ScreenRect screenRect() const { return phoneScreen(windowWidth_, windowHeight_); }
    int windowWidth() const { return windowWidth_; }
    int windowHeight() const { return windowHeight_; }
    const ChromeModel& chrome() const { return chrome_; }
    std::uint64_t framesRun() const { return frames_; }
    std::uint64_t chromeRedraws() const { return redraws_; }
    // Times the chrome canvas was asked to draw (whole or in part), and how
    // many of those were left undrawn because the page covered them.
    std::uint64_t chromePaints() const { return paints_; }
    std::uint64_t chromePaintsSkipped() const { return paintsSkipped_; }
    // Whether the frames run at the background rate (the window minimised,
    // hidden or fully covered), and that rate in frames per second.
    bool inBackground() const { return background_; }
    static constexpr double kBackgroundFrameRate = 4;
    // Whether the frames run at the still rate: for kStillAfterFrames frames
    // in a row nothing went on (engine::Engine::takeQuiet, and the chrome
    // neither changed nor scrolled) and nobody waits on frames (runFrames).
    // Anything that happens (an event posted to the engine, a key, a press,
    // a new size) brings the next frame at once and the full rate back.
    bool still() const { return quietFrames_ >= kStillAfterFrames; }
    static constexpr int kStillAfterFrames = 30;
    static constexpr double kStillFrameRate = 1;
    // Something happened that the frames may act on: see still().
    void wake();

private:
    static gboolean onFrameTimer(gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
    static gboolean onMapChange(GtkWidget*, GdkEvent* event, gpointer self);
    void scheduleFrame();
    // Whether a frame is due (the frame source is armed), and taking it back.
    bool frameArmed() const;
    void disarmFrame();
    // The frame already due runs now, and the schedule starts again from it.
    void runNextFrameNow();
    void updateBackground();
    std::int64_t framePeriodUs() const;
    // The part of the canvas the page covers now (empty when none).
    bool pageCover(GdkRectangle& out) const;
    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self);
    static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean onScreenPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self);
    static gboolean onDrawBackdrop(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    void close();
    void frame();
    // Each true when it changed what the window shows.
    bool refreshChrome();
    bool scrollNews();
    void placeFailurePanel();
    void placeProgressLine();
    // The chrome's own keys (F6, Alt+1 to Alt+6, arrows in the footer);
    // true when the key was one of them.
    bool chromeKey(const GdkEventKey& key);
    // A footer button pressed from the keyboard: the same press, release and
    // click a tap delivers.
    void pressFromKeyboard(const std::string& object);

    engine::Engine& engine_;
    DesktopWindowConfig config_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* outer_ = nullptr;    // the backdrop, with the screen over it
    GtkOverlay* overlay_ = nullptr;  // the screen: chrome, web views, panels
    GtkWidget* backdrop_ = nullptr;
    GtkWidget* canvas_ = nullptr;
    ChromePainter painter_;
    std::unique_ptr<ChromeAccess> access_;
    std::unique_ptr<GameAlerts> alerts_;
    std::unique_ptr<ProgressLine> progressLine_;
    std::int64_t newsSinceUs_ = 0;  // when the news line shown came
    GtkWidget* failurePanel_ = nullptr;
    GtkWidget* retryButton_ = nullptr;
    std::function<void()> onRetry_;
    std::function<void()> frameHandler_;
    std::function<void(bool)> pageFocusHandler_;
    ChromeModel chrome_;
    ChromeModel scratch_;
    std::function<void(ChromeModel&)> chromeSource_;
    std::function<void(const std::string&, PointerEvent)> pointerHandler_;
    std::function<void(int, int)> resizeHandler_;
    std::string pressed_;
    guint32 pageTabTime_ = 0;  // the time of the last Tab the page was given
    // One source for every frame, re-armed with the time the next is due:
    // no source is made and freed per frame.
    GSource* frameSource_ = nullptr;
    guint transferTimer_ = 0;  // advances transfers between frames
    std::int64_t nextFrameUs_ = 0;
    std::uint64_t frames_ = 0;
    int quietFrames_ = 0;    // frames in a row that did nothing (still())
    int framesAwaited_ = 0;  // runFrames under way: the full rate stays
    std::uint64_t redraws_ = 0;
    std::uint64_t paints_ = 0;
    std::uint64_t paintsSkipped_ = 0;
    GtkWidget* page_ = nullptr;  // weak
    bool shown_ = false;
    bool iconified_ = false;
    bool obscured_ = false;
    bool unmapped_ = true;
    bool background_ = false;
    int width_ = 0;
    int height_ = 0;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    bool closed_ = false;
    bool quit_ = false;
    bool inFrame_ = false;
    bool inDelivery_ = false;
    bool held_ = false;
    std::atomic<bool> wakeQueued_{false};
};

}  // namespace platform::gtk
