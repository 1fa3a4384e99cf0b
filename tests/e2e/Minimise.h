// Minimising a window where no window manager runs (the tests' bare X
// server): the window is unmapped behind GTK's back, as a window manager
// minimising it does, and mapped again to bring it back.
#pragma once

#include <gtk/gtk.h>

namespace e2e {

void minimiseLikeAWindowManager(GtkWindow* window, bool on);

}  // namespace e2e
