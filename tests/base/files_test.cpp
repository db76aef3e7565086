// Replacing a file keeps what was set up around it: mode, group, symbolic links to files; a hard link parts.
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/scratch_env.h"

namespace bx::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened reads as the empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets up old content with a plain stream, outside the code under test.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every write in these tests goes through write_file_keeping, given a pointer and a size.
Status write(const fs::path& p, const std::string& bytes) {
    return write_file_keeping(p, {bytes.data(), bytes.size()});
}

// stat follows links. A failed call is reported without stopping the test, and it yields a zeroed
// struct.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.make_root("bx-files")); }
    fs::path dir() const { return scratch_.root(); }
    ScratchEnv scratch_;
};

TEST_F(FilesTest, ANewFileGetsTheUsualModeAndTheBytes) {
    // The umask is fixed at 022 and restored right after the write, so the expected 0644 does not
    // depend on the environment.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(write(dir() / "new.png", "abc"));
    ::umask(old);
    EXPECT_EQ(slurp(dir() / "new.png"), "abc");
    EXPECT_EQ(stat_of(dir() / "new.png").st_mode & 07777, 0644u);
}

TEST_F(FilesTest, AReplacedFileKeepsItsModeAndGroup) {
    // 0444 is included: the write must succeed, and the mode must be kept, even though the old
    // file itself is read-only.
    for (mode_t mode : {0600u, 0640u, 0444u, 0755u}) {
        const fs::path p = dir() / "shot.png";
        put(p, "old");
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        // A group of our own is always allowed; another one only where the system lets us (as root here).
        const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
        // An owner of -1 leaves the owner as it is and changes only the group.
        ASSERT_EQ(::chown(p.c_str(), static_cast<uid_t>(-1), group), 0);
        ASSERT_TRUE(write(p, "new"));
        EXPECT_EQ(slurp(p), "new");
        const auto st = stat_of(p);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(st.st_gid, group);
    }
}

TEST_F(FilesTest, WritingThroughSymbolicLinksReplacesTheFileTheyName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& link, const fs::path& target)> make;
    };
    // Each case leaves link.png in the case folder and its target in kept/. The chain's middle
    // link also sits in kept/. In the dangling case the target does not exist yet, so the write
    // must create it through the link.
    const Case cases[] = {
        {"absolute link",
         [](const fs::path& l, const fs::path& t) {
             put(t, "old");
             fs::create_symlink(t, l);
         }},
        {"relative link",
         [](const fs::path& l, const fs::path& t) {
             put(t, "old");
             fs::create_symlink(fs::relative(t, l.parent_path()), l);
         }},
        {"chain of links",
         [](const fs::path& l, const fs::path& t) {
             put(t, "old");
             fs::create_symlink(t, t.string() + ".middle");
             fs::create_symlink(t.string() + ".middle", l);
         }},
        {"dangling link", [](const fs::path& l, const fs::path& t) { fs::create_symlink(t, l); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path sub = dir() / std::to_string(n++);
        fs::create_directories(sub / "kept");
        const fs::path link = sub / "link.png", target = sub / "kept" / "real.png";
        c.make(link, target);
        ASSERT_TRUE(write(link, "new")) << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        EXPECT_EQ(slurp(target), "new") << c.name;
        // Only "kept" and "link.png" belong in the case folder, so any third entry is a leftover
        // temporary file.
        std::size_t entries = std::distance(fs::directory_iterator(sub), fs::directory_iterator());
        EXPECT_EQ(entries, 2u) << c.name << ": no temporary file left beside the link";
    }
}

TEST_F(FilesTest, ALinkToSomethingElseThanAFileIsReplacedItselfNeverWhatItNames) {
    // A FIFO stands for any special file here (/dev/zero, say), which a test must not risk.
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir() / "folder");
    // In each case the link itself becomes a regular file holding the bytes, and the FIFO and the
    // folder stay as they were.
    for (const char* target : {"fifo", "folder"}) {
        const fs::path link = dir() / (std::string("to-") + target);
        fs::create_symlink(dir() / target, link);
        ASSERT_TRUE(write(link, "new")) << target;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << target;
        EXPECT_EQ(slurp(link), "new") << target;
    }
    EXPECT_TRUE(fs::is_fifo(dir() / "fifo"));
    EXPECT_TRUE(fs::is_directory(dir() / "folder"));
}

TEST_F(FilesTest, ALinkLoopFailsWithTheSystemText) {
    // Two links that name each other can never be resolved to a file.
    fs::create_symlink(dir() / "b", dir() / "a");
    fs::create_symlink(dir() / "a", dir() / "b");
    Status st = write(dir() / "a", "x");
    ASSERT_FALSE(st);
    // The expected text includes the system's error number, so it holds only where the system uses
    // that number for this error.
    EXPECT_EQ(st.error(), "Too many levels of symbolic links (os error 40)");
}

TEST_F(FilesTest, AHardLinkPartsFromTheReplacedName) {
    put(dir() / "one.png", "old");
    fs::create_hard_link(dir() / "one.png", dir() / "two.png");
    // The name gets a new file, so the other name keeps the old one, and its link count drops to
    // 1.
    ASSERT_TRUE(write(dir() / "one.png", "new"));
    EXPECT_EQ(slurp(dir() / "one.png"), "new");
    EXPECT_EQ(slurp(dir() / "two.png"), "old") << "the other name keeps the old file";
    EXPECT_EQ(fs::hard_link_count(dir() / "two.png"), 1u);
}

}  // namespace
}  // namespace bx::testing
