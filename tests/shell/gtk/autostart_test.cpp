#include "shell/gtk/autostart_xdg.h"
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
        const char* expected;  // as it stands in the file, after the key file's own escapes
    };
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
    auto nl = autostart::exec_line("/opt/evil\nX-Other=1/brevix", {"--autostart"});
    ASSERT_FALSE(nl.ok());
    EXPECT_NE(nl.error().find("line break"), std::string::npos) << nl.error();
    EXPECT_FALSE(autostart::exec_line("/opt/bad\xFF", {}).ok());
    EXPECT_FALSE(autostart::exec_line("/usr/bin/brevix", {"a\nb"}).ok());
}

TEST(ExecQuotingTest, EntryText) {
    auto text = autostart::entry_text("Brevix", "/opt/My Apps/brevix", {"--autostart"});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Brevix\n"
              "Exec=\"/opt/My Apps/brevix\" --autostart\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

class AutostartTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(autostart::entry_path("com.brevix.desktop"),
              root_ / "config" / "autostart" / "com.brevix.desktop.desktop");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart::entry_path("com.brevix.desktop"),
              root_ / "home" / ".config" / "autostart" / "com.brevix.desktop.desktop");
}

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto service = make_autostart("com.brevix.desktop", "Brevix", {"--autostart"});
    const fs::path entry = root_ / "config" / "autostart" / "com.brevix.desktop.desktop";

    auto before = service->is_enabled();
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_FALSE(*before);
    EXPECT_TRUE(service->disable().ok()) << "disabling an absent entry is no failure";

    ASSERT_TRUE(service->enable().ok());
    EXPECT_TRUE(*service->is_enabled());
    std::ifstream in(entry, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto exe = autostart::quote_exec_argument(fs::read_symlink("/proc/self/exe").string());
    ASSERT_TRUE(exe.ok());
    EXPECT_NE(text.find("\nExec=" + *exe + " --autostart\n"), std::string::npos) << text;

    ASSERT_TRUE(service->enable().ok()) << "enabling twice replaces the entry";
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(entry.parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";

    ASSERT_TRUE(service->disable().ok());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(*service->is_enabled());
}

TEST_F(AutostartTest, EnableFailsWithTheSystemText) {
    fs::create_directories(root_ / "config");
    std::ofstream(root_ / "config" / "autostart") << "a file where the folder should be";
    auto service = make_autostart("com.brevix.desktop", "Brevix", {"--autostart"});
    Status st = service->enable();
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
}

}  // namespace
}  // namespace bx::shell
