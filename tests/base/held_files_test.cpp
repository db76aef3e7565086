// Held files: a clean-up removes a file of ours only once no process holds it, whatever its name says.
#include "base/held_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/scratch_env.h"

namespace bx::testing {
namespace {

namespace fs = std::filesystem;

// A name counts as ours only as ".held-" followed by at least one digit and then ".tmp".
bool ours(std::string_view name) { return name_has_form(name, ".held-", "0123456789", ".tmp"); }

class HeldFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.make_root("bx-held")); }
    fs::path dir() const { return scratch_.root(); }
    ScratchEnv scratch_;
};

TEST_F(HeldFilesTest, AFileGoesOnlyOnceTheProcessWritingItHasEnded) {
    // A child that is killed in the middle of writing, as a save or an install can be.
    int ready[2];
    // The pipe lets the parent wait until the child's file exists and is written, so the first
    // clean-up cannot race the child.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HeldFile file;
        // On failure the child exits, its end of the pipe closes, and the parent's read gets no
        // byte, which fails the test.
        if (file.create(dir(), [](int) { return ".held-1.tmp"; }) != 0 || file.write_all({"half", 4}) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        // The child stays alive, still holding the file, until it is killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child could not make its file";
    ::close(ready[0]);

    // The child is alive and holds the file, so nothing is removed.
    EXPECT_EQ(remove_stale_files(dir(), ours), 0u);
    EXPECT_TRUE(fs::exists(dir() / ".held-1.tmp")) << "its writer is still at work";

    ::kill(child, SIGKILL);
    // The child is reaped before the next clean-up, so its hold has surely ended.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(fs::exists(dir() / ".held-1.tmp")) << "a killed writer cleans up nothing";
    EXPECT_EQ(remove_stale_files(dir(), ours), 1u);
    EXPECT_FALSE(fs::exists(dir() / ".held-1.tmp"));
}

TEST_F(HeldFilesTest, OnlyUnheldRegularFilesOfOurNamesGo) {
    // living holds .held-2.tmp for the whole test, and the clean-up runs in the same process.
    HeldFile living;
    ASSERT_EQ(living.create(dir(), [](int) { return ".held-2.tmp"; }), 0);
    std::ofstream(dir() / "elsewhere") << "x";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    // Only ".held-0.tmp" fits every rule: it has the form, it is a regular file and nothing holds
    // it. The others fail on an empty number, a trailing suffix, a missing dot, a hold, or not
    // being a regular file.
    const Case cases[] = {
        // The process id in the name is this test's, which is alive: only the lock counts.
        {".held-0.tmp", [](const fs::path& p) { std::ofstream(p) << "x"; }, true},
        {".held-2.tmp", [](const fs::path&) {}, false},  // held by `living`, in this very process
        {".held-.tmp", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
        {".held-3.tmp.png", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
        {"held-4.tmp", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
        {".held-5.tmp", [&](const fs::path& p) { fs::create_symlink(dir() / "elsewhere", p); }, false},
        {".held-6.tmp", [](const fs::path& p) { fs::create_directory(p); }, false},
        {".held-7.tmp", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
    };
    for (const auto& c : cases) c.make(dir() / c.name);

    EXPECT_EQ(remove_stale_files(dir(), ours), 1u);
    // symlink_status checks each entry itself, so the symbolic link is judged as a link, not by
    // its target.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir() / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir() / "elsewhere")) << "a link's target is never touched";
}

TEST_F(HeldFilesTest, AHeldFileTakesTheFirstFreeNameAndGoesWithItsHolderUnlessKept) {
    // "a0" is taken, so the name callback is asked again with a higher attempt number, and the
    // file lands on "a1".
    std::ofstream(dir() / "a0") << "taken";
    {
        HeldFile file;
        ASSERT_EQ(file.create(
                      dir(), [](int attempt) { return "a" + std::to_string(attempt); }, 0600),
                  0);
        EXPECT_EQ(file.path(), dir() / "a1");
        ASSERT_EQ(file.write_all({"bytes", 5}), 0);
        ASSERT_EQ(file.finish_writing(), 0);
        EXPECT_EQ(fs::file_size(file.path()), 5u) << "finishing leaves the file open and held";
        // A held file stays even when the predicate accepts its name.
        EXPECT_EQ(remove_stale_files(dir(), [](std::string_view n) { return n == "a1"; }), 0u);
    }
    // Leaving scope removes the file unless keep() was called, as the "kept" case shows.
    EXPECT_FALSE(fs::exists(dir() / "a1"));
    {
        HeldFile file;
        ASSERT_EQ(file.create(dir(), [](int) { return "kept"; }), 0);
        file.keep();
    }
    EXPECT_TRUE(fs::exists(dir() / "kept"));
    HeldFile none;
    // When every name it is offered exists, create gives up and returns EEXIST.
    EXPECT_EQ(none.create(dir(), [](int) { return "a0"; }), EEXIST);
}

TEST(NameHasForm, Table) {
    struct Case {
        const char* name;
        bool matches;
    } cases[] = {
        {".brevix-0123456789abcdef.tmp", true},
        {".brevix-0.tmp", true},
        {".brevix-.tmp", false},
        {".brevix-0123X.tmp", false},
        {".brevix-0.tmp~", false},
        {"x.brevix-0.tmp", false},
        {".brevix-", false},
    };
    // The allowed characters here are hex digits, so "X" fails. Nothing may come before the prefix
    // or after the suffix, and a name that stops at the prefix fails.
    for (const auto& c : cases)
        EXPECT_EQ(name_has_form(c.name, ".brevix-", "0123456789abcdef", ".tmp"), c.matches) << c.name;
}

}  // namespace
}  // namespace bx::testing
