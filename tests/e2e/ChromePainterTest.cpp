// The native chrome's drawing and hit testing, on an image surface.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/ChromePainter.h"

namespace {

using platform::gtk::ChromeModel;
using platform::gtk::ChromePainter;

// Paints the chrome from a ChromeModel onto images in memory and asks the painter what lies under
// a point, so no window is needed. Except for the text size test, the tests start from
// shownChrome, change parts of the model and compare pixels or hits. The helpers pixel and painted
// use a new surface and painter for each picture, so nothing carries over between pictures. The
// ticker test shares one painter, because newsScrolls reports on the paint before it.
constexpr int kW = 432, kH = 768;  // scale 0.6: header 85.8 px, footer band 78.6 px

// The starting model, with the three panels present, the second button lit and no news text.
// Buttons run from left to right, each 432 / 6 = 72 pixels wide, so button i starts at x = 72 * i.
ChromeModel shownChrome() {
    ChromeModel m;
    m.scale = 0.6f;
    m.header.panel.present = m.footer.panel.present = m.news.panel.present = true;
    m.header.gold = "12,800";
    m.header.name = "ユリウス";
    m.header.life = 0.5f;
    const char* names[6] = {"MyPageButton", "QuestButton", "CharacterButton",
                            "GuildButton",  "ShopButton",  "OhterButton"};
    for (int i = 0; i < 6; ++i) m.footer.buttons[i].object = names[i];
    m.footer.buttons[1].highlighted = true;
    return m;
}

// The colour of one pixel of the painted window (0xRRGGBB).
unsigned pixel(const ChromeModel& m, int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
    cairo_t* cr = cairo_create(s);
    ChromePainter painter;
    painter.paint(cr, m, kW, kH);
    cairo_destroy(cr);
    // Cairo has to finish its pending drawing before the image's memory is read directly.
    cairo_surface_flush(s);
    // The stride counts bytes, so it is applied to the byte pointer before the cast; after that,
    // row[x] steps by whole pixels.
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    // RGB24 keeps each pixel in 32 bits and leaves the upper 8 undefined, so they are masked off
    // to make colours comparable.
    const unsigned v = row[x] & 0xFFFFFFu;
    cairo_surface_destroy(s);
    return v;
}

TEST(ChromePainter, FooterClicksHitTheButtonUnderThePointer) {
    const ChromeModel m = shownChrome();
    ChromePainter p;
    struct Case {
        double x, y;
        const char* button;
        const char* panel;
    };
    // The buttons fill the lowest 93 * 0.6 = 55.8 pixels, from y = 712.2, with the news row above
    // them from 689.4. So y = 698 is news and y = 738 is a button, and x = 73 is just inside the
    // second cell.
    const Case cases[] = {
        {10, kH - 10, "MyPageButton", "FooterPanel"},
        {kW / 6.0 + 1, kH - 30, "QuestButton", "FooterPanel"},
        {kW - 1, kH - 1, "OhterButton", "FooterPanel"},
        {kW / 2.0, kH - 70, "", "NewsArea"},  // the news line above the buttons
        {kW / 2.0, 40, "", "HeaderPanel"},
        {kW / 2.0, kH / 2.0, "", ""},  // the page's area
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.buttonAt(m, kW, kH, c.x, c.y), c.button) << c.x << "," << c.y;
        EXPECT_EQ(p.panelAt(m, kW, kH, c.x, c.y), c.panel) << c.x << "," << c.y;
    }
}

TEST(ChromePainter, PanelsMovedAwayOrSwitchedOffAreNotShown) {
    ChromeModel shown = shownChrome();
    // The middle of the window belongs to no panel, so its colour stands for a spot where no
    // chrome is drawn.
    const unsigned background = pixel(shown, kW / 2, kH / 2);
    EXPECT_NE(pixel(shown, 5, 5), background);
    EXPECT_NE(pixel(shown, 5, kH - 5), background);

    // The page host hides the menu: header 1000 units up, footer and news down.
    ChromeModel moved = shown;
    // Positive offsets move a panel up and negative ones down. At scale 0.6, 1000 units are 600
    // pixels, far more than the height of either band.
    moved.header.panel.offsetY = 1000;
    moved.footer.panel.offsetY = -1000;
    moved.news.panel.offsetY = -1000;
    const unsigned top = pixel(moved, 5, 5), bottom = pixel(moved, 5, kH - 5);
    // A model without panels but with the same scale is the reference: a panel moved away has to
    // leave exactly these pixels.
    ChromeModel none;
    none.scale = 0.6f;
    EXPECT_EQ(top, pixel(none, 5, 5));
    EXPECT_EQ(bottom, pixel(none, 5, kH - 5));
    ChromePainter p;
    // Hit testing follows the offset too, so a button that was moved away cannot be clicked at its
    // old place.
    EXPECT_EQ(p.buttonAt(moved, kW, kH, 10, kH - 10), "");

    ChromeModel off = shown;
    off.footer.panel.present = false;
    // The news panel is still present here, but this pixel lies below its row, in the band of the
    // buttons.
    EXPECT_EQ(pixel(off, 5, kH - 5), pixel(none, 5, kH - 5));
}

TEST(ChromePainter, APressedButtonIsDrawnDarkerThanTheOthers) {
    ChromeModel m = shownChrome();
    m.footer.buttons[3].pressed = true;
    // The sum of the three colour channels, from 0 for black to 765 for white.
    auto brightness = [](unsigned c) { return ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255); };
    // The lower corner of each cell, away from the icon and the separators.
    const int y = kH - 6;
    // Samples x = 226 in the pressed fourth cell and x = 154 in the third. Neither is the lit
    // second button, whose colour would spoil the comparison.
    const unsigned pressed = pixel(m, static_cast<int>(kW / 6.0 * 3 + 10), y);
    const unsigned plain = pixel(m, static_cast<int>(kW / 6.0 * 2 + 10), y);
    EXPECT_LT(brightness(pressed), brightness(plain));
    // Pressing one button must not change its neighbour's picture.
    EXPECT_EQ(pixel(m, static_cast<int>(kW / 6.0 * 2 + 10), y),
              pixel(shownChrome(), static_cast<int>(kW / 6.0 * 2 + 10), y));
}

TEST(ChromePainter, LongValuesGetSmallerTextBeforeTheyAreCut) {
    // Nothing is drawn on this small surface; it only provides a context for measuring text.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(surface);
    struct Case {
        const char* text;
        double maxWidth;
        bool smaller;
    };
    // The size starts at 18 and may shrink to 10.8. The short and the empty text keep 18, while
    // the long number in 120 pixels has to end between 12 and 18.
    for (const Case& c : {Case{"12,800", 180, false}, Case{"1,234,567,890", 120, true}, Case{"", 180, false}}) {
        const double size = platform::gtk::fitTextSize(cr, c.text, 18, 10.8, c.maxWidth, true);
        EXPECT_EQ(size < 18, c.smaller) << c.text;
        EXPECT_GE(size, 10.8) << c.text;
        if (c.smaller) {
            EXPECT_GT(size, 12) << c.text;  // as large as fits, not the floor
        }
    }
    // Nothing fits in 5 pixels: the smallest size, and the text is then cut.
    EXPECT_EQ(platform::gtk::fitTextSize(cr, "1,234,567,890", 18, 10.8, 5, true), 10.8);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(ChromePainter, ANewsLineLongerThanItsRowRunsAsATicker) {
    auto paintNews = [](ChromePainter& painter, const std::string& text, double scroll) {
        ChromeModel m = shownChrome();
        m.news.text = text;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
        cairo_t* cr = cairo_create(s);
        painter.setNewsScroll(scroll);
        painter.paint(cr, m, kW, kH);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        // The news row's pixels, as one string to compare.
        const int y0 = kH - static_cast<int>(131 * 0.6), y1 = y0 + static_cast<int>(38 * 0.6);
        std::string row;
        // Copies only the 432 * 4 bytes of pixels in each row, so that padding up to the stride
        // cannot make two equal pictures differ.
        for (int y = y0; y < y1; ++y)
            row.append(
                reinterpret_cast<const char*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s)),
                static_cast<std::size_t>(kW) * 4);
        cairo_surface_destroy(s);
        return row;
    };
    ChromePainter painter;
    const std::string shortLine = "冒険の世界へようこそ";
    const std::string still = paintNews(painter, shortLine, 0);
    EXPECT_FALSE(painter.newsScrolls());
    EXPECT_EQ(paintNews(painter, shortLine, 150), still);  // a short line stands still

    const std::string longLine =
        "本日メンテナンスを行います。終了後、全員に冒険の書とゴールドをお配りします。お楽しみに！";
    // The same text is painted at two scroll positions, so a difference between the two pictures
    // can come only from the scrolling.
    const std::string at0 = paintNews(painter, longLine, 0);
    EXPECT_TRUE(painter.newsScrolls());
    const std::string at60 = paintNews(painter, longLine, 60);
    EXPECT_NE(at0, at60);  // it moves
    EXPECT_NE(at0, still);
}

// A window's pixels painted with `m`, over what `under` left, within `clip`
// (all of it when empty).
std::string painted(const ChromeModel& m, const std::string& under = {},
                    const std::vector<cairo_rectangle_int_t>& clip = {}) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
    const int stride = cairo_image_surface_get_stride(s);
    cairo_surface_flush(s);
    // Writes the image's memory behind cairo's back, hence the flush before and the mark_dirty
    // after. The bytes have to come from an earlier call of this function, so that size and stride
    // match.
    if (!under.empty()) std::memcpy(cairo_image_surface_get_data(s), under.data(), under.size());
    cairo_surface_mark_dirty(s);
    cairo_t* cr = cairo_create(s);
    if (!clip.empty()) {
        // The rectangles are gathered in one path and clipped once, which gives their union; a
        // clip after each would leave only what they have in common.
        for (const auto& r : clip) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_clip(cr);
    }
    ChromePainter painter;
    painter.paint(cr, m, kW, kH);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::string out(reinterpret_cast<const char*>(cairo_image_surface_get_data(s)),
                    static_cast<std::size_t>(stride) * kH);
    cairo_surface_destroy(s);
    return out;
}

// Pixels of two pictures that differ by more than a few levels in a channel.
int stalePixels(const std::string& a, const std::string& b) {
    int n = 0;
    // Each pixel takes four bytes, and a pixel counts once however many of its channels differ. If
    // the lengths differ, the extra bytes are not compared.
    for (std::size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4) {
        bool near = true;
        // The fourth byte carries no colour and is left out. The casts matter where char is
        // signed: 127 and 128 would otherwise seem 255 apart. A difference of 12 still passes and
        // 13 does not.
        for (std::size_t k = 0; k < 3; ++k)
            near = near && std::abs(static_cast<unsigned char>(a[i + k]) - static_cast<unsigned char>(b[i + k])) <= 12;
        n += near ? 0 : 1;
    }
    return n;
}

TEST(ChromePainter, RedrawingOnlyTheChangedAreasGivesTheWholeNewPicture) {
    struct Case {
        const char* what;
        std::function<void(ChromeModel&)> change;
        int maxArea;  // the pixels redrawn at most
    };
    // One cell is 76 by 59 pixels and the header 89 high, each with 4 pixels to spare. A pressed
    // button may thus redraw at most 76 * 59 = 4484 pixels, against 331776 for the whole window,
    // which is the limit for moved panels and a new scale.
    const int cell = kW / 6 + 4, footer = static_cast<int>(93 * 0.6) + 4, header = static_cast<int>(143 * 0.6) + 4;
    const Case cases[] = {
        {"a new gold value", [](ChromeModel& m) { m.header.gold = "13,050"; }, (kW + 4) * header},
        {"a life bar", [](ChromeModel& m) { m.header.life = 0.9f; }, (kW + 4) * header},
        {"a button held down", [](ChromeModel& m) { m.footer.buttons[2].pressed = true; }, cell * footer},
        {"the lit button moves",
         [](ChromeModel& m) {
             m.footer.buttons[1].highlighted = false;
             m.footer.buttons[4].highlighted = true;
         },
         2 * cell * footer},
        {"a news line", [](ChromeModel& m) { m.news.text = "新しいクエストが始まりました"; }, (kW + 4) * 30},
        {"the menu moved away",
         [](ChromeModel& m) {
             m.header.panel.offsetY = 1000;
             m.footer.panel.offsetY = -1000;
             m.news.panel.offsetY = -1000;
         },
         kW * kH},
        {"the footer switched off", [](ChromeModel& m) { m.footer.panel.present = false; }, kW * kH},
        {"another scale", [](ChromeModel& m) { m.scale = 0.5f; }, kW * kH},
    };
    const ChromeModel before = shownChrome();
    const std::string old = painted(before);
    ChromePainter p;
    // Equal models give no areas, so nothing is repainted when nothing has changed.
    EXPECT_TRUE(p.changedAreas(before, before, kW, kH).empty());
    for (const Case& c : cases) {
        // Each change is made on a copy of the starting model, so the cases do not depend on one
        // another.
        ChromeModel after = before;
        c.change(after);
        const auto areas = p.changedAreas(before, after, kW, kH);
        // Has to stop the test here: painted() takes an empty list as no clip and paints the whole
        // window, so the picture check below would pass for the wrong reason.
        ASSERT_FALSE(areas.empty()) << c.what;
        int area = 0;
        // Overlapping rectangles are counted twice, so the limit also holds down areas that repeat
        // each other.
        for (const auto& r : areas) area += r.width * r.height;
        EXPECT_LE(area, c.maxArea) << c.what;
        // The old picture with only those areas painted again is the new
        // picture (to the antialiasing of an edge cut by the clip, a few
        // levels): nothing stale is left anywhere.
        EXPECT_EQ(stalePixels(painted(after, old, areas), painted(after)), 0) << c.what;
    }
}

}  // namespace
