// The end-to-end tests need GTK up before the first window is made.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "test_e2e: no display (run it under xvfb-run -a, as ctest does)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
