// The working folder a start hands over: the shell's name for it, symbolic links and all, when $PWD names
// this folder; its real path otherwise.
#include "base/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/scratch_env.h"

namespace bx::testing {
namespace {

namespace fs = std::filesystem;

TEST(WorkingFolder, IsThePwdThatNamesThisFolderElseItsRealPath) {
    ScratchEnv env;
    ASSERT_TRUE(env.make_root("bx-cwd"));
    const fs::path real = fs::canonical(env.root());
    fs::create_directory(real / "here");
    fs::create_directory(real / "elsewhere");
    fs::create_directory_symlink(real / "here", real / "link");
    const fs::path before = fs::current_path();
    fs::current_path(real / "here");
    struct Case {
        std::string pwd;
        fs::path expected;
    } cases[] = {
        {(real / "link").string(), real / "link"},
        {(real / "here").string(), real / "here"},
        {(real / "elsewhere").string(), real / "here"},
        {(real / "gone").string(), real / "here"},
        {"link", real / "here"},
        {"", real / "here"},
    };
    for (const auto& c : cases) {
        env.set("PWD", c.pwd);
        EXPECT_EQ(working_folder(), c.expected.string()) << "PWD=" << c.pwd;
    }
    fs::current_path(before);
}

}  // namespace
}  // namespace bx::testing
