#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A runtime folder of this run's own, so the tray's files never meet another program's.
    std::string runtime = (std::filesystem::temp_directory_path() / "bx-tray-runtime-XXXXXX").string();
    if (!::mkdtemp(runtime.data())) return 2;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (!gtk_init_check(&argc, &argv)) return 2;
    const int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(runtime);
    return status;
}
