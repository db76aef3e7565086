/*
 * Tests the settings record from end to end: its defaults, where the settings file lives, how
 * out-of-range or blank fields are normalised, the strict reader that falls back to defaults on
 * any fault, how an unreadable file is set aside, the exact bytes of both writers, and how saves
 * replace the file. SettingsTest points HOME and XDG_CONFIG_HOME at a scratch root in SetUp and
 * restores them in TearDown, so every test starts without a config folder. Most tests are tables:
 * a case changes default_settings(), the result is normalised, and it is compared with what the
 * code under test returns.
 */
#include "base/settings.h"
#include "support/scratch_env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// AddressSanitizer reserves more address space than any cap would allow.
#if defined(__SANITIZE_ADDRESS__)
#define BX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Either compiler's sanitizer check sets this to 1, so load_in_child skips its address-space cap.
#define BX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef BX_ADDRESS_SANITIZER
// This defaults to 0 so that the #if in load_in_child always tests a defined value.
#define BX_ADDRESS_SANITIZER 0
#endif

namespace bx {

// gtest finds this overload, so a failed EXPECT_EQ on Settings prints the record as compact JSON.
void PrintTo(const Settings& s, std::ostream* os) { *os << write_settings_json(s); }

namespace {

// Returns the whole file as raw bytes. Tests compare it with what was written to prove that the
// file was left untouched.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates any missing parent folders and truncates, so a table loop can overwrite the same file on
// each case.
void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every test runs with a fresh HOME and XDG_CONFIG_HOME of its own.
class SettingsTest : public ::testing::Test {
protected:
    // config_ is only named here and never created, so tests can check that reading creates no
    // folders.
    void SetUp() override {
        ASSERT_TRUE(env_.make_root("bx-settings"));
        root_ = env_.root();
        home_ = root_ / "home";
        config_ = root_ / "config";
        fs::create_directories(home_);
        env_.set("HOME", home_);
        env_.set("XDG_CONFIG_HOME", config_);
    }
    // Puts back the variables that were changed through env_.set in SetUp.
    void TearDown() override { env_.restore(); }
    // The location that settings_file_path() is expected to return while XDG_CONFIG_HOME is set.
    fs::path file() const { return config_ / "Brevix" / "settings.json"; }

    ::bx::testing::ScratchEnv env_;
    fs::path root_, home_, config_;
};

TEST_F(SettingsTest, DefaultsHoldEveryField) {
    Settings s = default_settings();
    EXPECT_EQ(s.shortcut, "Control+Backquote");
    EXPECT_TRUE(s.copy_to_clipboard);
    EXPECT_FALSE(s.save_enabled);
    EXPECT_FALSE(s.open_editor);
    // No user-dirs.dirs exists yet, so the folder falls back to Pictures under the fresh HOME.
    // Only the path is computed.
    EXPECT_EQ(s.save_dir, (home_ / "Pictures" / "Brevix").string());
    EXPECT_EQ(s.filename_pattern, "brevix-{yyyy}{MM}{dd}-{HH}{mm}{ss}");
    EXPECT_EQ(s.image_format, ImageFormat::png);
    EXPECT_EQ(s.jpeg_quality, 90);
    EXPECT_TRUE(s.show_toast);
    EXPECT_FALSE(s.autostart);
    EXPECT_TRUE(s.show_tray_icon);
    EXPECT_FALSE(s.first_run_done);
    EXPECT_TRUE(s.auto_check_updates);
    EXPECT_EQ(s.skipped_version, "");
    // The defaults must already be normal, so normalising them changes nothing.
    EXPECT_EQ(normalize_settings(s), s);
}

TEST_F(SettingsTest, FileLiesUnderTheConfigFolder) {
    EXPECT_EQ(settings_file_path(), config_ / "Brevix" / "settings.json");
    unsetenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset, the path is built under $HOME/.config.
    EXPECT_EQ(settings_file_path(), home_ / ".config" / "Brevix" / "settings.json");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(settings_file_path(), home_ / ".config" / "Brevix" / "settings.json");
}

TEST_F(SettingsTest, DefaultFolderFollowsThePicturesFolder) {
    struct Case {
        const char* dirs;  // user-dirs.dirs content, or null for no file
        fs::path expected;
    };
    // user-dirs.dirs rules: $HOME is expanded, absolute paths are used as they are, and escaped
    // quotes are unescaped. A value of just $HOME/, a relative value or a file without the key
    // keeps the Pictures default.
    const std::vector<Case> cases = {
        {nullptr, home_ / "Pictures" / "Brevix"},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home_ / "Bilder" / "Brevix"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/srv/shots\"\n", "/srv/shots/Brevix"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", home_ / "My \"Pics\"" / "Brevix"},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", home_ / "Pictures" / "Brevix"},  // set to $HOME: disabled
        {"XDG_PICTURES_DIR=\"relative\"\n", home_ / "Pictures" / "Brevix"},
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", home_ / "Pictures" / "Brevix"},
    };
    for (const auto& c : cases) {
        // Removing the file before each case keeps one case's file from leaking into the next.
        // Removing a missing file is not an error.
        fs::remove(config_ / "user-dirs.dirs");
        if (c.dirs) put(config_ / "user-dirs.dirs", c.dirs);
        EXPECT_EQ(default_save_dir(), c.expected.string()) << (c.dirs ? c.dirs : "(no file)");
    }
    EXPECT_FALSE(fs::exists(home_ / "Pictures")) << "the folder is not created";
}

TEST_F(SettingsTest, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
    // The extra HOME component holds a byte that is not valid UTF-8 on its own. The result shows
    // it as the three-byte replacement sequence, while the rest of the path is kept.
    setenv("HOME", (home_.string() + "/caf\xE9").c_str(), 1);
    EXPECT_EQ(default_save_dir(), home_.string() + "/caf\xEF\xBF\xBD/Pictures/Brevix");
}

// is_blank treats empty text as blank and uses the Unicode White_Space set rather than only ASCII.
// Zero width space, the byte-order mark and information separators are not blank.
TEST(BlankTest, UsesUnicodeWhiteSpace) {
    struct Case {
        const char* text;
        bool blank;
    };
    const Case cases[] = {
        {"", true},
        {" \t\n\v\f\r", true},
        {"\xC2\x85", true},                  // U+0085
        {"\xC2\xA0", true},                  // U+00A0
        {"\xE1\x9A\x80", true},              // U+1680
        {"\xE2\x80\x80\xE2\x80\x8A", true},  // U+2000, U+200A
        {"\xE2\x80\xA8\xE2\x80\xA9", true},  // U+2028, U+2029
        {"\xE2\x80\xAF\xE2\x81\x9F", true},  // U+202F, U+205F
        {"\xE3\x80\x80", true},              // U+3000
        {"\xE2\x80\x8B", false},             // U+200B zero width space is not white space
        {"\xEF\xBB\xBF", false},             // U+FEFF
        {"\x1C", false},                     // information separators are not White_Space
        {" a ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << ::testing::PrintToString(std::string(c.text));
}

TEST_F(SettingsTest, NormalisationRules) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> input;
        std::function<void(Settings&)> expected;  // applied to the input record
    };
    // This is computed before the table, because the blank-folder case captures it by reference.
    const std::string folder = default_save_dir();
    // Quality is clamped to 10..100, so 0 and 9 become 10 while 101 and 255 become 100. A blank
    // pattern or folder is reset to its default, but a relative folder stays. When all three
    // outputs are off, only the clipboard is turned back on. The shortcut and skipped_version are
    // never changed.
    const std::vector<Case> cases = {
        {"jpg stays", [](Settings& s) { s.image_format = ImageFormat::jpeg; }, [](Settings&) {}},
        {"quality 0", [](Settings& s) { s.jpeg_quality = 0; }, [](Settings& s) { s.jpeg_quality = 10; }},
        {"quality 9", [](Settings& s) { s.jpeg_quality = 9; }, [](Settings& s) { s.jpeg_quality = 10; }},
        {"quality 10", [](Settings& s) { s.jpeg_quality = 10; }, [](Settings&) {}},
        {"quality 100", [](Settings& s) { s.jpeg_quality = 100; }, [](Settings&) {}},
        {"quality 101", [](Settings& s) { s.jpeg_quality = 101; }, [](Settings& s) { s.jpeg_quality = 100; }},
        {"quality 255", [](Settings& s) { s.jpeg_quality = 255; }, [](Settings& s) { s.jpeg_quality = 100; }},
        {"empty pattern", [](Settings& s) { s.filename_pattern = ""; },
         [](Settings& s) { s.filename_pattern = default_filename_pattern; }},
        {"spaces and tabs pattern", [](Settings& s) { s.filename_pattern = " \t "; },
         [](Settings& s) { s.filename_pattern = default_filename_pattern; }},
        {"ideographic space pattern", [](Settings& s) { s.filename_pattern = "\xE3\x80\x80"; },
         [](Settings& s) { s.filename_pattern = default_filename_pattern; }},
        {"pattern keeps its spaces", [](Settings& s) { s.filename_pattern = "  shot {HH} "; }, [](Settings&) {}},
        {"zero width space pattern stays", [](Settings& s) { s.filename_pattern = "\xE2\x80\x8B"; }, [](Settings&) {}},
        {"blank folder", [](Settings& s) { s.save_dir = " \xC2\xA0"; }, [&](Settings& s) { s.save_dir = folder; }},
        {"relative folder stays", [](Settings& s) { s.save_dir = "shots"; }, [](Settings&) {}},
        {"all outputs off", [](Settings& s) { s.copy_to_clipboard = s.save_enabled = s.open_editor = false; },
         [](Settings& s) { s.copy_to_clipboard = true; }},
        {"only save on", [](Settings& s) { s.copy_to_clipboard = false, s.save_enabled = true; }, [](Settings&) {}},
        {"only editor on", [](Settings& s) { s.copy_to_clipboard = false, s.open_editor = true; }, [](Settings&) {}},
        {"empty shortcut stays", [](Settings& s) { s.shortcut = ""; }, [](Settings&) {}},
        {"skipped version untouched", [](Settings& s) { s.skipped_version = " "; }, [](Settings&) {}},
    };
    for (const auto& c : cases) {
        Settings in = default_settings();
        c.input(in);
        // Expected starts as a copy of the input, so each case lists only the fields that
        // normalisation changes.
        Settings expected = in;
        c.expected(expected);
        EXPECT_EQ(normalize_settings(in), expected) << c.name;
    }
}

// Reading: each file text gives either the defaults (the whole file ignored) or a changed record.
struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(Settings&)> change;  // null: the defaults
};

TEST_F(SettingsTest, ReaderTable) {
    // Every case in the first block yields the defaults. This covers syntax or UTF-8 faults, data
    // after the value, a top level that is not an object or array, duplicate keys (even unknown or
    // escaped ones), fifteen array elements, wrong types, numbers outside 0..255 and non-integer
    // numbers such as 90.0 or 9e1.
    const std::vector<ReadCase> cases = {
        {"empty file", "", nullptr},
        {"white space only", " \t\r\n", nullptr},
        {"not JSON", "{shortcut: 1}", nullptr},
        {"truncated", "{\"shortcut\": \"Alt+KeyQ\"", nullptr},
        {"byte-order mark", "\xEF\xBB\xBF{\"shortcut\":\"Alt+KeyQ\"}", nullptr},
        {"invalid UTF-8 in a text", "{\"shortcut\":\"Alt+\xFF\"}", nullptr},
        {"overlong UTF-8", "{\"shortcut\":\"\xC0\xAF\"}", nullptr},
        {"UTF-8 surrogate", "{\"shortcut\":\"\xED\xA0\x80\"}", nullptr},
        {"text after the value", "{\"shortcut\":\"Alt+KeyQ\"}x", nullptr},
        {"second value after the first", "{\"shortcut\":\"Alt+KeyQ\"} {}", nullptr},
        {"form feed after the value", "{\"shortcut\":\"Alt+KeyQ\"}\f", nullptr},
        {"top-level null", "null", nullptr},
        {"top-level number", "5", nullptr},
        {"top-level text", "\"x\"", nullptr},
        {"top-level boolean", "true", nullptr},
        {"duplicate key", "{\"shortcut\":\"Alt+KeyQ\",\"shortcut\":\"Alt+KeyW\"}", nullptr},
        {"duplicate key written escaped", "{\"shortcut\":\"Alt+KeyQ\",\"\\u0073hortcut\":\"Alt+KeyW\"}", nullptr},
        {"duplicate unknown key", "{\"shortcut\":\"Alt+KeyQ\",\"x\":1,\"x\":2}", nullptr},
        {"fifteen elements", "[\"Alt+KeyQ\",true,false,false,\"d\",\"p\",\"png\",90,true,false,true,false,true,\"\",1]",
         nullptr},
        {"boolean as text", "{\"shortcut\":\"Alt+KeyQ\",\"copy_to_clipboard\":\"true\"}", nullptr},
        {"boolean as number", "{\"shortcut\":\"Alt+KeyQ\",\"copy_to_clipboard\":1}", nullptr},
        {"quality 256", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":256}", nullptr},
        {"quality -1", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":-1}", nullptr},
        {"quality 90.5", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":90.5}", nullptr},
        {"quality 90.0", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":90.0}", nullptr},
        {"quality 9e1", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":9e1}", nullptr},
        {"quality 1E2", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":1E2}", nullptr},
        {"quality huge", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":18446744073709551616}", nullptr},
        {"quality as text", "{\"shortcut\":\"Alt+KeyQ\",\"jpeg_quality\":\"90\"}", nullptr},
        {"text field null", "{\"shortcut\":null}", nullptr},
        {"text field number", "{\"save_dir\":5}", nullptr},
        {"bad unknown value", "{\"shortcut\":\"Alt+KeyQ\",\"x\":[1,}", nullptr},
        {"wrong type in array", "[\"Alt+KeyQ\",\"yes\"]", nullptr},

        {"empty object", "{}", [](Settings&) {}},
        {"white space around", " \r\n\t{\"shortcut\":\"Alt+KeyQ\"}\t\r\n ",
         [](Settings& s) { s.shortcut = "Alt+KeyQ"; }},
        {"array with a shortcut only", "[\"Alt+KeyQ\"]", [](Settings& s) { s.shortcut = "Alt+KeyQ"; }},
        {"empty array", "[]", [](Settings&) {}},
        {"fourteen elements",
         "[\"Alt+KeyQ\",false,true,true,\"/d\",\"p\",\"jpg\",55,false,true,false,true,false,\"2.0.0\"]",
         [](Settings& s) {
             // The array form fills fields in declaration order, so fourteen elements set every
             // field one by one. A shorter array sets only its leading fields.
             s = Settings{"Alt+KeyQ", false, true, true,  "/d", "p",   ImageFormat::jpeg,
                          55,         false, true, false, true, false, "2.0.0"};
         }},
        {"unknown keys skipped",
         "{\"extra\":{\"a\":[1,{\"b\":null}]},\"shortcut\":\"Alt+KeyQ\",\"more\":[[],{}],\"n\":1.5e3}",
         [](Settings& s) { s.shortcut = "Alt+KeyQ"; }},
        {"keys compared after unescaping", "{\"\\u0073hortcut\":\"Alt+KeyQ\"}",
         [](Settings& s) { s.shortcut = "Alt+KeyQ"; }},
        {"keys are case-sensitive", "{\"Shortcut\":\"Alt+KeyQ\"}", [](Settings&) {}},
        {"keys in any order", "{\"show_toast\":false,\"shortcut\":\"\"}",
         [](Settings& s) { s.show_toast = false, s.shortcut = ""; }},
        {"quality 0 with other fields kept", "{\"jpeg_quality\":0,\"image_format\":\"jpg\",\"autostart\":true}",
         [](Settings& s) { s.jpeg_quality = 10, s.image_format = ImageFormat::jpeg, s.autostart = true; }},
        {"quality 9", "{\"jpeg_quality\":9}", [](Settings& s) { s.jpeg_quality = 10; }},
        {"quality 100", "{\"jpeg_quality\":100}", [](Settings& s) { s.jpeg_quality = 100; }},
        {"quality 255", "{\"jpeg_quality\":255}", [](Settings& s) { s.jpeg_quality = 100; }},
        {"quality -0", "{\"jpeg_quality\":-0}", [](Settings& s) { s.jpeg_quality = 10; }},
        // Only "jpg" names JPEG: any other text of the format reads as PNG.
        {"format jpg", "{\"image_format\":\"jpg\"}", [](Settings& s) { s.image_format = ImageFormat::jpeg; }},
        {"format JPG", "{\"image_format\":\"JPG\"}", [](Settings&) {}},
        {"format jpeg", "{\"image_format\":\"jpeg\"}", [](Settings&) {}},
        {"format leading space", "{\"image_format\":\" jpg\"}", [](Settings&) {}},
        {"format trailing space", "{\"image_format\":\"jpg \"}", [](Settings&) {}},
        {"format PNG", "{\"image_format\":\"PNG\"}", [](Settings&) {}},
        {"format empty", "{\"image_format\":\"\"}", [](Settings&) {}},
        {"format jpg in the array form", "[\"Alt+KeyQ\",true,false,false,\"/d\",\"p\",\"jpg\"]",
         [](Settings& s) {
             s.shortcut = "Alt+KeyQ", s.save_dir = "/d", s.filename_pattern = "p", s.image_format = ImageFormat::jpeg;
         }},
        {"blank pattern and folder", "{\"filename_pattern\":\" \\t\",\"save_dir\":\"\\u3000\"}", [](Settings&) {}},
        {"relative folder", "{\"save_dir\":\"shots\"}", [](Settings& s) { s.save_dir = "shots"; }},
        {"all outputs off", "{\"copy_to_clipboard\":false,\"save_enabled\":false,\"open_editor\":false}",
         [](Settings&) {}},
        {"backslashes", "{\"save_dir\":\"C:\\\\Users\\\\me\"}", [](Settings& s) { s.save_dir = "C:\\Users\\me"; }},
        {"non-ASCII", "{\"save_dir\":\"/home/z\xC3\xBC\"}", [](Settings& s) { s.save_dir = "/home/z\xC3\xBC"; }},
    };
    for (const auto& c : cases) {
        put(file(), c.text);
        Settings expected = default_settings();
        if (c.change) c.change(expected);
        // The reader returns normalised records, so expected goes through the same step. For
        // example, a quality of 9 becomes 10.
        expected = normalize_settings(expected);
        EXPECT_EQ(read_settings_file(), expected) << c.name;
        // The bytes are compared after reading to show that the reader never rewrites or repairs a
        // bad file.
        EXPECT_EQ(slurp(file()), c.text) << c.name << ": reading never writes";
    }
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(read_settings_file(), default_settings());
    // Reading a missing file must not create the config folder either.
    EXPECT_FALSE(fs::exists(config_));
}

TEST_F(SettingsTest, FolderInPlaceOfTheFileGivesDefaults) {
    fs::create_directories(file());
    EXPECT_EQ(read_settings_file(), default_settings());
}

// load_settings_file returns the settings together with an optional reason. A missing or good file
// gives no reason. Each expected reason only has to appear somewhere in the reported text.
TEST_F(SettingsTest, AnUnreadableFileGivesDefaultsAndTheReadersReason) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;  // empty: readable, or no file at all
    };
    const Case cases[] = {
        {"no file", [] {}, ""},
        {"a good file", [&] { put(file(), R"({"show_toast":false})"); }, ""},
        {"a stray comma", [&] { put(file(), "{\n  \"show_toast\": false,\n}"); },
         "the settings text is not one JSON value: parse error at line 3, column 1"},
        {"a repeated key", [&] { put(file(), R"({"autostart":true,"autostart":false})"); },
         "duplicate field `autostart`"},
        {"a wrong type", [&] { put(file(), R"({"autostart":"yes"})"); }, "autostart: invalid type: string \"yes\""},
        {"not UTF-8", [&] { put(file(), "{\"save_dir\":\"\xff\"}"); }, "the settings text is not valid UTF-8"},
        {"a folder in its place", [&] { fs::create_directories(file()); }, "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        // The config folder is wiped for each case, including a folder that the last case left
        // where the file should be.
        fs::remove_all(config_);
        c.make();
        LoadedSettings loaded = load_settings_file();
        if (*c.reason == '\0') {
            EXPECT_FALSE(loaded.unreadable) << c.name << ": " << loaded.unreadable.value_or("");
            continue;
        }
        ASSERT_TRUE(loaded.unreadable) << c.name;
        EXPECT_NE(loaded.unreadable->find(c.reason), std::string::npos) << c.name << ": " << *loaded.unreadable;
        // Whenever a reason is given, the record is the full defaults and nothing is partly read.
        EXPECT_EQ(loaded.settings, default_settings()) << c.name;
    }
}

// What load_settings_file says of the file, worked out in a child process that an alarm ends and, where
// the build allows, a memory cap stops: a reader without bounds fails here instead of hanging the test or
// filling the machine's memory.
std::string load_in_child() {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    // The read runs in a forked child, so a reader that hangs or allocates without end only harms
    // that child.
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(out[0]);
        ::alarm(20);
#if !BX_ADDRESS_SANITIZER
        long pages = 0;
        if (std::ifstream statm("/proc/self/statm"); statm >> pages) {
            // The first field of statm is the present virtual size in pages. The cap adds 256 MiB
            // to that size, so for example 50000 pages of 4096 bytes allow about 195 MiB plus 256
            // MiB. An allocation beyond the cap fails, the catch below sees it, and the child
            // exits with 1.
            const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
            const rlimit limit{cap, cap};
            ::setrlimit(RLIMIT_AS, &limit);
        }
#endif
        // Never back into the test framework: it would report and clean up a second time.
        try {
            LoadedSettings loaded = load_settings_file();
            // The parent compares this exact text with each case's expected result.
            const std::string said = loaded.unreadable ? *loaded.unreadable : "readable";
            (void)!::write(out[1], said.data(), said.size());
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[256];
    // read returns 0 only once every write end is closed. The parent closed its own copy above, so
    // the loop ends when the child exits. EINTR is retried and any other error stops reading.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by the alarm or exiting with 1 maps to a text that matches no case, so the
    // EXPECT fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the reader did not come back";
    return said;
}

// A symlink to a regular file is followed. A file of exactly max_settings_file_bytes is read, and
// one byte more is refused. A link to /dev/zero and a FIFO are refused as non-regular, which
// spares the reader an endless stream and a wait for a writer.
TEST_F(SettingsTest, OnlyARegularFileWithinTheBoundIsRead) {
    const std::string good = R"({"show_toast":false})";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* said;
        fs::file_type kept;  // what is set aside
    };
    const Case cases[] = {
        {"a link to a regular file",
         [&] {
             put(root_ / "kept-elsewhere.json", good);
             fs::create_symlink(root_ / "kept-elsewhere.json", file());
         },
         "readable", fs::file_type::none},
        {"a file at the bound", [&] { put(file(), good + std::string(max_settings_file_bytes - good.size(), ' ')); },
         "readable", fs::file_type::none},
        {"a file over the bound",
         [&] { put(file(), good + std::string(max_settings_file_bytes + 1 - good.size(), ' ')); },
         "larger than 1048576 bytes", fs::file_type::regular},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, "not a regular file",
         fs::file_type::symlink},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "not a regular file", fs::file_type::fifo},
    };
    for (const auto& c : cases) {
        fs::remove_all(config_);
        fs::create_directories(file().parent_path());
        c.make();
        EXPECT_EQ(load_in_child(), c.said) << c.name;
        // Readable cases have nothing to set aside.
        if (c.kept == fs::file_type::none) continue;
        auto kept = keep_unreadable_settings_file(std::time(nullptr));
        ASSERT_TRUE(kept) << c.name << ": " << kept.error();
        // symlink_status does not follow links, so this checks that the entry itself was moved. A
        // symlink stays a symlink and a FIFO stays a FIFO.
        EXPECT_EQ(fs::symlink_status(*kept).type(), c.kept) << c.name;
    }
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptBesideUnderATimestampedName) {
    const std::string bad = "{\"show_toast\": false,}";
    put(file(), bad);
    std::tm when{};
    when.tm_year = 2026 - 1900, when.tm_mon = 2, when.tm_mday = 4, when.tm_hour = 5, when.tm_min = 6, when.tm_sec = 7;
    // -1 lets mktime decide on daylight saving, so the same local fields come back out when the
    // name is formatted.
    when.tm_isdst = -1;
    const std::time_t now = std::mktime(&when);

    auto kept = keep_unreadable_settings_file(now);
    ASSERT_TRUE(kept) << kept.error();
    // The name carries the local time of now as year, month and day, then hour, minute and second.
    EXPECT_EQ(*kept, file().parent_path() / "settings.unreadable-20260304-050607.json");
    EXPECT_EQ(slurp(*kept), bad);
    // The file is moved rather than copied, so the settings path is empty afterwards.
    EXPECT_FALSE(fs::exists(file()));

    // A second one in the same second never replaces the first.
    put(file(), "second");
    auto again = keep_unreadable_settings_file(now);
    ASSERT_TRUE(again) << again.error();
    // A name that is already taken gets -2 before the extension instead of overwriting the first
    // file.
    EXPECT_EQ(*again, file().parent_path() / "settings.unreadable-20260304-050607-2.json");
    EXPECT_EQ(slurp(*kept), bad);
    EXPECT_EQ(slurp(*again), "second");

    // Nothing to keep: the system's text.
    auto none = keep_unreadable_settings_file(now);
    ASSERT_FALSE(none);
    // With nothing left to move, the error is the system's message followed by its errno number.
    EXPECT_EQ(none.error(), "No such file or directory (os error 2)");
}

TEST(DecodeTest, ArgumentFormKeepsNumberKinds) {
    // The save_settings argument arrives already parsed: the integer/float distinction must survive.
    struct Case {
        const char* json;
        bool ok;
        const char* error_part;
    };
    // decode_settings rejects 9e1 and 90.0 even though they equal 90. It rejects 256 and -1 as
    // outside u8 and refuses a NUL in save_dir, but other control characters pass. Fifteen nulls
    // fail on the element count before any type is checked.
    const Case cases[] = {
        {R"({"jpeg_quality":90})", true, ""},
        {R"({"jpeg_quality":9e1})", false, "floating point"},
        {R"({"jpeg_quality":90.0})", false, "floating point"},
        {R"({"jpeg_quality":256})", false, "expected u8"},
        {R"({"jpeg_quality":-1})", false, "expected u8"},
        {R"({"copy_to_clipboard":1})", false, "expected a boolean"},
        {R"({"save_dir":null})", false, "expected a string"},
        {R"({"save_dir":"/shots\u0000/etc"})", false, "save_dir: invalid value: a folder path cannot contain a NUL"},
        {R"({"save_dir":"/shots\u0001"})", true, ""},
        {R"("x")", false, "expected struct Settings"},
        {R"(null)", false, "expected struct Settings"},
        {R"([1])", false, "shortcut"},
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", false,
         "expected struct Settings with 14 elements"},
    };
    for (const auto& c : cases) {
        auto r = decode_settings(Json::parse(c.json));
        EXPECT_EQ(r.ok(), c.ok) << c.json;
        if (!r.ok()) {
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.json << " -> " << r.error();
        }
    }
}

TEST(DecodeTest, TextErrorsNameTheProblem) {
    // A repeated key is an error here, and the message names the key.
    auto dup = parse_settings_text(R"({"autostart":true,"autostart":false})");
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(dup.error().find("autostart"), std::string::npos);
    // A leading byte-order mark makes the text invalid rather than being skipped.
    EXPECT_FALSE(parse_settings_text("\xEF\xBB\xBF{}").ok());
    EXPECT_TRUE(parse_settings_text("{}").ok());
}

TEST(MatchKeyTest, NamesTheFieldNumbers) {
    const char* names[] = {"shortcut",         "copy_to_clipboard", "save_enabled",       "open_editor",    "save_dir",
                           "filename_pattern", "image_format",      "jpeg_quality",       "show_toast",     "autostart",
                           "show_tray_icon",   "first_run_done",    "auto_check_updates", "skipped_version"};
    // Each key maps to its field index in declaration order. Matching is exact, so case or a
    // trailing space makes it fail.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(match_settings_key(names[i]), i) << names[i];
    EXPECT_EQ(match_settings_key("Shortcut"), std::nullopt);
    EXPECT_EQ(match_settings_key("shortcut "), std::nullopt);
    EXPECT_EQ(match_settings_key(""), std::nullopt);
}

// Every field differs from the defaults, and the strings hold backslashes, quotes, control bytes,
// DEL and a two-byte UTF-8 character to test escaping.
Settings sample() {
    return Settings{"Control+Shift+KeyS",
                    false,
                    true,
                    true,
                    "C:\\shots\\\"q\"/x",
                    "a\b\t\n\f\r\x01\x1f\x7f\xC3\xA9-{HH}",
                    ImageFormat::jpeg,
                    75,
                    false,
                    true,
                    false,
                    true,
                    false,
                    "1.2.3"};
}

TEST(WriterTest, FileFormBytes) {
    const std::string expected =
        "{\n"
        "  \"shortcut\": \"Control+Shift+KeyS\",\n"
        "  \"copy_to_clipboard\": false,\n"
        "  \"save_enabled\": true,\n"
        "  \"open_editor\": true,\n"
        "  \"save_dir\": \"C:\\\\shots\\\\\\\"q\\\"/x\",\n"
        "  \"filename_pattern\": \"a\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9-{HH}\",\n"
        "  \"image_format\": \"jpg\",\n"
        "  \"jpeg_quality\": 75,\n"
        "  \"show_toast\": false,\n"
        "  \"autostart\": true,\n"
        "  \"show_tray_icon\": false,\n"
        "  \"first_run_done\": true,\n"
        "  \"auto_check_updates\": false,\n"
        "  \"skipped_version\": \"1.2.3\"\n"
        "}";
    EXPECT_EQ(encode_settings_file(sample()), expected);
}

TEST(WriterTest, CompactFormBytes) {
    // This uses the same escaping and field order as the file form, without any white space.
    const std::string expected =
        "{\"shortcut\":\"Control+Shift+KeyS\",\"copy_to_clipboard\":false,\"save_enabled\":true,"
        "\"open_editor\":true,\"save_dir\":\"C:\\\\shots\\\\\\\"q\\\"/x\","
        "\"filename_pattern\":\"a\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9-{HH}\",\"image_format\":\"jpg\","
        "\"jpeg_quality\":75,\"show_toast\":false,\"autostart\":true,\"show_tray_icon\":false,"
        "\"first_run_done\":true,\"auto_check_updates\":false,\"skipped_version\":\"1.2.3\"}";
    EXPECT_EQ(write_settings_json(sample()), expected);
}

TEST(WriterTest, NulIsWrittenAsUnicodeEscape) {
    Settings s = sample();
    // The explicit length keeps the NUL, because a plain literal would end the string at it.
    s.skipped_version = std::string("a\0b", 3);
    EXPECT_NE(write_settings_json(s).find("\"skipped_version\":\"a\\u0000b\""), std::string::npos);
}

TEST(WriterTest, BothFormsReadBackAsTheSameRecord) {
    Settings s = sample();
    s.skipped_version = std::string("z\0", 2);
    // Both forms, including the embedded NUL, must parse back to an equal record.
    for (const std::string& text : {encode_settings_file(s), write_settings_json(s)}) {
        auto back = parse_settings_text(text);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, s);
    }
}

TEST_F(SettingsTest, SaveCreatesTheFolderAndWritesTheFileForm) {
    Settings s = sample();
    // The save creates the missing config folder first.
    ASSERT_TRUE(write_settings_file(s).ok());
    EXPECT_EQ(slurp(file()), encode_settings_file(s));
    EXPECT_EQ(read_settings_file(), s);
    // Saving again replaces the file and leaves no temporary file behind.
    s.shortcut = "F9";
    ASSERT_TRUE(write_settings_file(s).ok());
    EXPECT_EQ(read_settings_file(), s);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file().parent_path())) names.push_back(e.path().filename());
    // Only settings.json is left, so no temporary file remains after the save.
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// The save writes through the symlink: the link stays in place and the target it points to keeps
// its 0600 mode.
TEST_F(SettingsTest, SaveKeepsALinkAndTheFileMode) {
    const fs::path kept = root_ / "dotfiles" / "brevix.json";
    put(kept, "{}");
    ::chmod(kept.c_str(), 0600);
    fs::create_directories(file().parent_path());
    fs::create_symlink(kept, file());

    ASSERT_TRUE(write_settings_file(sample()).ok());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(slurp(kept), encode_settings_file(sample()));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, SaveFailsWithSystemTextWhenTheFolderCannotBeMade) {
    // A regular file stands where the settings folder must go, so the folder cannot be created.
    put(config_ / "Brevix", "a file where the folder should be");
    Status st = write_settings_file(default_settings());
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
    // The file that blocked the folder is left exactly as it was.
    EXPECT_EQ(slurp(config_ / "Brevix"), "a file where the folder should be");
}

TEST_F(SettingsTest, FailedWriteKeepsThePreviousFile) {
    Settings old = sample();
    ASSERT_TRUE(write_settings_file(old).ok());
    const std::string before = slurp(file());

    // A file-size limit makes the write fail part-way, as a full disk would.
    struct sigaction ignore {
    }, previous{};
    // SIGXFSZ is ignored so that a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
    // test process.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    // 16 bytes is smaller than any encoded record, so the write fails part-way through.
    tiny.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    Status st = write_settings_file(default_settings());
    // The limit and the handler are restored right after the save, so the checks below can read
    // and list normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("(os error 27)"), std::string::npos) << st.error();  // EFBIG
    // The old file keeps its bytes, so the save must have written elsewhere and not over the file.
    EXPECT_EQ(slurp(file()), before);
    EXPECT_EQ(read_settings_file(), old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file().parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << "the temporary file is removed";
}

TEST_F(SettingsTest, FailedRenameKeepsThePreviousEntry) {
    // A folder in place of the file: the rename cannot replace it, and it stays.
    fs::create_directories(file());
    // The folder is not empty, so the rename cannot replace it.
    put(file() / "inner", "x");
    Status st = write_settings_file(default_settings());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(slurp(file() / "inner"), "x");
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(file().parent_path())) (void)e, ++entries;
    // Only the folder remains in the settings directory, with no temporary file left beside it.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace bx
