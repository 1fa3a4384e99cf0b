// Reading the end-to-end tests' screenshots: the PNG a window saved, and
// how many of its pixels in a region are close to a colour.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace e2e {

class Png {
public:
    explicit Png(const std::string& path) { pixbuf_ = gdk_pixbuf_new_from_file(path.c_str(), nullptr); }
    ~Png() {
        if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
    }
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;

    bool ok() const { return pixbuf_ != nullptr; }
    int width() const { return ok() ? gdk_pixbuf_get_width(pixbuf_) : 0; }
    int height() const { return ok() ? gdk_pixbuf_get_height(pixbuf_) : 0; }
    // 0xRRGGBB of the pixel at (x, y).
    unsigned at(int x, int y) const {
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                          x * gdk_pixbuf_get_n_channels(pixbuf_);
        return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
    }
    // Pixels in [x0, x1) x [y0, y1) within `tolerance` of `rgb` in every channel.
    int count(unsigned rgb, int x0, int y0, int x1, int y1, int tolerance = 24) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height(), y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width(), x1); ++x) {
                const unsigned c = at(x, y);
                bool near = true;
                for (int shift : {16, 8, 0})
                    near = near && std::abs(int((c >> shift) & 255) - int((rgb >> shift) & 255)) <= tolerance;
                n += near ? 1 : 0;
            }
        return n;
    }

private:
    GdkPixbuf* pixbuf_ = nullptr;
};

// The gold of the game's frame (alerts, the purchase dialog).
constexpr unsigned kFrameGold = 0xe4bf62;

// Pixels of the frame's gold in the middle third of the height of a
// screenshot of `window` saved to `shot`; -1 (and a test failure) when none
// can be saved or read. Window: anything with saveScreenshot(path, error).
template <class Window>
int goldInTheMiddle(Window& window, const std::string& shot) {
    std::string error;
    if (!window.saveScreenshot(shot, error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    const Png png(shot);
    if (!png.ok()) return -1;
    return png.count(kFrameGold, 0, png.height() / 3, png.width(), 2 * png.height() / 3);
}

}  // namespace e2e
