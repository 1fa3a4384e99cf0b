// The window's layers (the busy layer, the purchase sheet, a page alert)
// built once each, unseen, soon after the window shows, so that the first
// real one does not pay GTK's first-use costs while a page animates: the
// icon theme and the image loader behind the busy layer's spinner (some
// 10 ms on the first one), the fonts, sizes and weights of the sheet's
// texts (some 8 ms), the style of each kind of widget. Each layer is built
// and drawn once in an offscreen window of the screen's size, then goes;
// one layer per turn of the main loop, at idle priority, so nothing waiting
// (the first page, input) is held up by more than one of them.
#pragma once

#include <gtk/gtk.h>

namespace platform::gtk {

// Queues the three warm-ups for a screen of `width` x `height` pixels.
// Calling it again while they are queued does nothing.
void warmUpLayers(int width, int height);

}  // namespace platform::gtk
