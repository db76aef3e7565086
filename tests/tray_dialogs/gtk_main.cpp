/*
 * Starts GTK before any test runs and exits with 2 when GTK cannot start.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) return 2;
    return RUN_ALL_TESTS();
}
