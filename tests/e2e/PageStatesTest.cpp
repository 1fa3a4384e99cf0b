// What the desktop window shows in the page's place while no page can be
// shown: after a failed load, a page state that fills the page's whole
// place (not a dialog over it); while a load stalls, a progress line that
// moves on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "NamedWidget.h"
#include "Pixels.h"
#include "engine/Engine.h"
#include "platform/gtk/ChromePainter.h"
#include "platform/gtk/DesktopWindow.h"
#include "support/TempDir.h"
#include "support/WindowLoop.h"

namespace {

using e2e::named;

class PageStates : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.log().setStderr(false);
        window_ = std::make_unique<platform::gtk::DesktopWindow>(engine_, platform::gtk::DesktopWindowConfig{});
        // The chrome of a page shown with the menu: header, news and footer.
        window_->setChromeSource([this](platform::gtk::ChromeModel& m) {
            m.header.panel.present = true;
            m.news.panel.present = true;
            m.footer.panel.present = true;
            m.header.panel.offsetY = headerOffset_;
        });
        window_->show();
        ASSERT_TRUE(window_->runFrames(2, 15));
    }
    bool runUntil(const std::function<bool()>& done, double seconds = 15) {
        return testsupport::runWindowUntil(*window_, done, seconds);
    }
    GtkAllocation allocationOf(GtkWidget* w) {
        GtkAllocation a{};
        gtk_widget_get_allocation(w, &a);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(w, GTK_WIDGET(window_->window()), 0, 0, &x, &y);
        a.x = x;
        a.y = y;
        return a;
    }

    testsupport::TempDir dir_;
    engine::Engine engine_;
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
    float headerOffset_ = 0;
};

TEST_F(PageStates, AFailedLoadsPanelFillsThePagesPlace) {
    int retries = 0;
    window_->showFailurePanel("接続できませんでした", "再読み込み", [&] { ++retries; });
    window_->runFor(0.2);
    GtkWidget* panel = named(GTK_WIDGET(window_->window()), "FailurePanel");
    ASSERT_NE(panel, nullptr);
    // Between the header's lower edge and the news line's upper one, the
    // screen's whole width: the chrome's backdrop shows nowhere in it.
    const double s = platform::gtk::canvasScale(window_->width(), window_->height());
    const int top = static_cast<int>(std::lround(platform::gtk::kHeaderHeight * s));
    const int bottom = static_cast<int>(std::lround(platform::gtk::kFooterHeight * s));
    GtkAllocation a = allocationOf(panel);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.width, window_->width());
    EXPECT_EQ(a.y, top);
    EXPECT_EQ(a.height, window_->height() - top - bottom);

    // The header moved away (the page host's menu off): the panel follows
    // it up to the screen's edge.
    headerOffset_ = static_cast<float>(platform::gtk::kHeaderHeight);
    ASSERT_TRUE(window_->runFrames(2, 15));
    window_->runFor(0.1);
    a = allocationOf(panel);
    EXPECT_EQ(a.y, 0);

    // Its button retries; the panel goes when asked.
    EXPECT_TRUE(window_->pressRetry());
    EXPECT_EQ(retries, 1);
    window_->hideFailurePanel();
    EXPECT_EQ(named(GTK_WIDGET(window_->window()), "FailurePanel"), nullptr);
}

// Pixels of the progress line's row that differ between two screenshots.
int lineChanges(const e2e::Png& a, const e2e::Png& b, int row) {
    int n = 0;
    for (int x = 0; x < a.width() && x < b.width(); ++x) n += a.at(x, row) != b.at(x, row) ? 1 : 0;
    return n;
}

TEST_F(PageStates, AStalledLoadsProgressLineMovesOnItsOwnUntilTheLoadEnds) {
    window_->setLoadProgress(0.3);
    EXPECT_FALSE(window_->loadProgressMoving()) << "progress just came";
    // No more progress: after half a second the stripe runs.
    ASSERT_TRUE(runUntil([&] { return window_->loadProgressMoving(); }));

    // It moves: two screenshots of the line's row a little apart differ.
    const double s = platform::gtk::canvasScale(window_->width(), window_->height());
    const int row = static_cast<int>(std::lround(platform::gtk::kHeaderHeight * s));
    std::string error;
    const std::string first = (dir_.path() / "first.png").string(), second = (dir_.path() / "second.png").string();
    ASSERT_TRUE(window_->saveScreenshot(first, error)) << error;
    window_->runFor(0.25);
    ASSERT_TRUE(window_->saveScreenshot(second, error)) << error;
    EXPECT_GT(lineChanges(e2e::Png(first), e2e::Png(second), row), 20);

    // Progress that comes later grows the line under the stripe, which runs
    // on until the load ends.
    window_->setLoadProgress(0.6);
    EXPECT_TRUE(window_->loadProgressMoving());
    window_->setLoadProgress(-1);
    EXPECT_FALSE(window_->loadProgressMoving());
    window_->runFor(0.1);

    // The next load starts still.
    window_->setLoadProgress(0.1);
    EXPECT_FALSE(window_->loadProgressMoving());
    window_->setLoadProgress(-1);
}

}  // namespace
