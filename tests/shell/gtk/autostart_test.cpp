// The start-at-login entry: Exec quoting, its text and name, enabling and disabling it, an entry under
// the name earlier versions used, and the program path it names.
#include "shell/gtk/autostart_xdg.h"
#include "shell/gtk/factories.h"
#include "support/scratch_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace bx::shell {
namespace {

TEST(ExecQuotingTest, Arguments) {
    struct Case {
        std::string arg;
        // Each expected value goes through two layers: Exec quoting first, then the key file's
        // backslash escaping, which doubles every backslash that quoting added.
        const char* expected;  // as it stands in the file, after the key file's own escapes
    };
    // Plain words stay unquoted, and so do "=" and non-ASCII UTF-8; spaces, quote marks and shell
    // characters force double quotes; "%" is doubled whether quoted or not; tab and carriage
    // return become \t and \r without quotes.
    const Case cases[] = {
        {"/usr/bin/brevix", "/usr/bin/brevix"},
        {"--autostart", "--autostart"},
        {"", "\"\""},
        {"/opt/My Apps/brevix", "\"/opt/My Apps/brevix\""},
        {"/opt/a\tb", "\"/opt/a\\tb\""},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/say\"hi\"", "\"/opt/say\\\\\"hi\\\\\"\""},    // \" inside quotes, then \ doubled by the key file
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},  // four backslashes for one
        {"/opt/$HOME", "\"/opt/\\\\$HOME\""},
        {"/opt/`cmd`", "\"/opt/\\\\`cmd\\\\`\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/%f dir", "\"/opt/%%f dir\""},
        {"/opt/a;b&c|d", "\"/opt/a;b&c|d\""},
        {"/opt/<x>", "\"/opt/<x>\""},
        {"/opt/~user", "\"/opt/~user\""},
        {"/opt/*?#()", "\"/opt/*?#()\""},
        {"/opt/a=b", "/opt/a=b"},
        {"/opt/caf\xC3\xA9", "/opt/caf\xC3\xA9"},
        {"/opt/a\rb", "/opt/a\\rb"},
    };
    for (const auto& c : cases) {
        auto q = autostart::quote_exec_argument(c.arg);
        ASSERT_TRUE(q.ok()) << c.arg << ": " << q.error();
        EXPECT_EQ(*q, c.expected) << c.arg;
    }
}

TEST(ExecQuotingTest, RefusesWhatAnEntryCannotHold) {
    // A line break in the program path could end the Exec line and start a new key, so it is
    // refused with a message that names the line break.
    auto nl = autostart::exec_line("/opt/evil\nX-Other=1/brevix", {"--autostart"});
    ASSERT_FALSE(nl.ok());
    EXPECT_NE(nl.error().find("line break"), std::string::npos) << nl.error();
    // Invalid UTF-8 in the path, or a line break in an argument, is refused as well.
    EXPECT_FALSE(autostart::exec_line("/opt/bad\xFF", {}).ok());
    EXPECT_FALSE(autostart::exec_line("/usr/bin/brevix", {"a\nb"}).ok());
}

// The former name gives the entry file the old entry used, with ".desktop" appended even though
// the name already ends in it.
AutostartEntry brevix_entry() {
    return {.desktop_name = "brevix",
            .product_name = "Brevix",
            .former_desktop_name = "com.brevix.desktop",
            .args = {"--autostart"}};
}

TEST(ExecQuotingTest, EntryText) {
    auto text = autostart::entry_text(brevix_entry(), "/opt/My Apps/brevix");
    ASSERT_TRUE(text.ok()) << text.error();
    // The Exec line reuses the quoting above, so the path with a space is wrapped in quotes and
    // the argument is left bare.
    EXPECT_EQ(*text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Brevix\n"
              "Icon=brevix\n"
              "Exec=\"/opt/My Apps/brevix\" --autostart\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

class AutostartTest : public ::testing::Test {
protected:
    // Pointing HOME and XDG_CONFIG_HOME into a scratch root keeps every entry the tests write out
    // of the real user's config folder.
    void SetUp() override {
        ASSERT_TRUE(env_.make_root("bx-autostart"));
        root_ = env_.root();
        env_.set("HOME", root_ / "home");
        env_.set("XDG_CONFIG_HOME", root_ / "config");
    }
    void TearDown() override { env_.restore(); }
    ::bx::testing::ScratchEnv env_;
    fs::path root_;
};

TEST_F(AutostartTest, EntryPathHonoursTheConfigFolder) {
    EXPECT_EQ(autostart::entry_path("brevix"), root_ / "config" / "autostart" / "brevix.desktop");
    unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME, the path falls back to .config under HOME.
    EXPECT_EQ(autostart::entry_path("brevix"), root_ / "home" / ".config" / "autostart" / "brevix.desktop");
}

std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    // The entry itself is unused; only the count matters.
    for (const auto& e : fs::directory_iterator(dir)) (void)e, ++n;
    return n;
}

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto service = make_autostart(brevix_entry());
    const fs::path entry = root_ / "config" / "autostart" / "brevix.desktop";

    // Before anything is written, is_enabled must succeed and report false rather than treat the
    // missing file as an error.
    auto before = service->is_enabled();
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_FALSE(*before);
    EXPECT_TRUE(service->disable().ok()) << "disabling an absent entry is no failure";

    ASSERT_TRUE(service->enable().ok());
    EXPECT_TRUE(*service->is_enabled());
    std::ifstream in(entry, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The expected Exec line is built from the running test binary's own path, which is what
    // enable records.
    auto exe = autostart::quote_exec_argument(fs::read_symlink("/proc/self/exe").string());
    ASSERT_TRUE(exe.ok());
    EXPECT_NE(text.find("\nExec=" + *exe + " --autostart\n"), std::string::npos) << text;

    ASSERT_TRUE(service->enable().ok()) << "enabling twice replaces the entry";
    // A second enable replaces the file in place, leaving one entry and no leftover temporary.
    EXPECT_EQ(files_in(entry.parent_path()), 1u) << "no temporary file is left behind";

    ASSERT_TRUE(service->disable().ok());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(*service->is_enabled());
}

// An entry written by an earlier version under the identifier's name still starts the program: it counts
// as enabled, and enabling or disabling leaves only the entry of the present name, or none.
TEST_F(AutostartTest, TheFormerlyNamedEntryIsReplacedNeverKeptBeside) {
    // The former entry's file name is the former name followed by ".desktop".
    const fs::path dir = root_ / "config" / "autostart";
    const fs::path former = dir / "com.brevix.desktop.desktop";
    auto plant_former = [&] {
        fs::create_directories(dir);
        std::ofstream(former) << "[Desktop Entry]\nExec=/old/brevix --autostart\n";
    };
    auto service = make_autostart(brevix_entry());

    plant_former();
    auto enabled = service->is_enabled();
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_TRUE(*enabled);
    ASSERT_TRUE(service->enable().ok());
    EXPECT_FALSE(fs::exists(former));
    EXPECT_TRUE(fs::exists(dir / "brevix.desktop"));
    // Enabling writes the entry under the present name and deletes the former one, leaving a
    // single file.
    EXPECT_EQ(files_in(dir), 1u);

    plant_former();
    ASSERT_TRUE(service->disable().ok());
    // Disabling removes the former entry as well, even when no entry exists under the present
    // name.
    EXPECT_EQ(files_in(dir), 0u);
    EXPECT_FALSE(*service->is_enabled());
}

TEST_F(AutostartTest, EnableFailsWithTheSystemText) {
    fs::create_directories(root_ / "config");
    // A regular file where the autostart folder should be makes the folder creation fail.
    std::ofstream(root_ / "config" / "autostart") << "a file where the folder should be";
    auto service = make_autostart(brevix_entry());
    Status st = service->enable();
    ASSERT_FALSE(st.ok());
    // Only the "(os error" part is checked, so the test does not depend on the exact system
    // message.
    EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
}

// After the program's file was replaced while it ran, the kernel's link names the old file as deleted; the
// entry must start the new file at that path instead of a path that does not exist.
TEST_F(AutostartTest, ProgramPathFollowsAReplacedProgram) {
    const fs::path program = root_ / "bin" / "brevix";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "new";
    // Each call points a scratch link at the given target and resolves it the way the program's
    // own link would be resolved.
    auto path_through = [&](const std::string& target) {
        const fs::path link = root_ / "exe";
        fs::remove(link);
        fs::create_symlink(target, link);
        return autostart::program_path(link);
    };
    // Both the plain target and the target with the " (deleted)" suffix must resolve to the
    // program file, because a file exists again at that path.
    for (const std::string& target : {program.string(), program.string() + " (deleted)"}) {
        auto path = path_through(target);
        ASSERT_TRUE(path.ok()) << target << ": " << path.error();
        EXPECT_EQ(*path, program.string()) << target;
    }
    // When nothing exists at the path after the suffix is stripped, program_path fails with a
    // message mentioning "removed".
    auto gone = path_through((root_ / "gone").string() + " (deleted)");
    ASSERT_FALSE(gone.ok());
    EXPECT_NE(gone.error().find("removed"), std::string::npos) << gone.error();
    // A link that does not exist is an error, not an empty path.
    EXPECT_FALSE(autostart::program_path(root_ / "no-link").ok());
}

}  // namespace
}  // namespace bx::shell
