/*
 * Drives the output helpers against a FakeApp that records spawned processes and clipboard writes:
 * opening a folder creates it and hands xdg-open one percent-encoded file URI, file_name_of and
 * save_failure_text turn paths and OS errors into display text, the clipboard copy keeps a PNG and
 * makes a BMP on request, and the preview_file_name command is routed through the command table.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "output/commands.h"
#include "output/encoders.h"
#include "output/output.h"
#include "support/fake_app.h"
#include "support/image_helpers.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

// A unique folder under the temp directory; mkdtemp fills in the XXXXXX of the writable string,
// and the destructor removes everything through an error code so it never throws.
struct ScratchDir {
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "bx-open-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

// Names that look like options, URLs or shell code must reach the opener as one argument inside a
// file URI, percent-encoded; "." segments and a trailing slash are dropped, and non-ASCII names
// are encoded byte by byte as UTF-8.
TEST(OpenFolder, HandsTheOpenerOneFileAddress) {
    ScratchDir dir;
    struct Case {
        std::string folder;  // below the scratch folder
        std::string uri_tail;
    };
    const Case cases[] = {
        {"-x", "/-x"},
        {"https:/host", "/https%3A/host"},
        {"with space/and 'quote\"", "/with%20space/and%20%27quote%22"},
        {"$(reboot);`id`", "/%24%28reboot%29%3B%60id%60"},
        {"new/./deeper/", "/new/deeper"},
        {"Łódź", "/%C5%81%C3%B3d%C5%BA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        FakeApp app;
        const std::string folder = dir.path + "/" + c.folder;
        ASSERT_TRUE(open_folder(app, folder));
        // open_folder creates a folder that does not exist, nested ones included.
        EXPECT_TRUE(fs::is_directory(folder));
        ASSERT_EQ(app.dialogs_.spawned.size(), 1u);
        const std::vector<std::string> argv = {"xdg-open", file_uri_of(dir.path) + c.uri_tail};
        EXPECT_EQ(app.dialogs_.spawned[0], argv);
    }
}

TEST(OpenFolder, RelativeFolderBecomesAbsolute) {
    ScratchDir dir;
    const auto cwd = fs::current_path();
    fs::current_path(dir.path);
    FakeApp app;
    auto r = open_folder(app, "rel");
    // The old working directory is restored before any assertion, so a failure cannot leave the
    // process elsewhere.
    fs::current_path(cwd);
    ASSERT_TRUE(r);
    EXPECT_EQ(app.dialogs_.spawned.at(0).at(1), file_uri_of(dir.path) + "/rel");
}

TEST(OpenFolder, Failures) {
    ScratchDir dir;
    { std::ofstream(dir.path + "/file") << "x"; }
    FakeApp app;
    auto r = open_folder(app, dir.path + "/file");
    ASSERT_FALSE(r);
    // An existing regular file is refused with the OS text and nothing is spawned.
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    EXPECT_TRUE(app.dialogs_.spawned.empty());

    // A spawn failure comes back as the error unchanged.
    app.dialogs_.spawn_error = "No such file or directory (os error 2)";
    r = open_folder(app, dir.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(FileNameOf, Table) {
    // The last named component, skipping "." and a trailing slash; the root, an empty path and
    // ".." give an empty name, and invalid UTF-8 becomes U+FFFD, with a cut multi-byte sequence
    // replaced by a single one.
    const std::pair<const char*, const char*> cases[] = {
        {"/x/shot (2).png", "shot (2).png"},
        {"/", ""},
        {"", ""},
        {"/x/..", ""},
        {"..", ""},
        {"/x/y/", "y"},
        {"/x/y/.", "y"},
        {"shot.png", "shot.png"},
        {"/x/a\xFF"
         "b.png",
         "a\uFFFD"
         "b.png"},
        {"/x/\xE2\x82"
         "a",
         "\uFFFD"
         "a"},
    };
    for (auto [path, name] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(file_name_of(path), name);
    }
}

TEST(SaveFailureText, PlainWordsWithoutTheCode) {
    // A trailing "(os error N)" is dropped and the first letter lowered; other reasons pass
    // unchanged, an empty one included.
    EXPECT_EQ(save_failure_text("/x", "Read-only file system (os error 30)"),
              "Could not save to /x: read-only file system");
    EXPECT_EQ(save_failure_text("/x", "PNG encoder failed"), "Could not save to /x: PNG encoder failed");
    EXPECT_EQ(save_failure_text("/x", ""), "Could not save to /x: ");
}

TEST(Clipboard, KeepsThePngOnlyAndPrefixesErrors) {
    FakeApp app;
    auto img = testing::sample_image(3, 2);
    ASSERT_TRUE(copy_image_to_clipboard(app, img));
    EXPECT_EQ(app.clipboard_.width, 3u);
    EXPECT_EQ(app.clipboard_.height, 2u);
    EXPECT_EQ(testing::decode_png(*app.clipboard_.image.png).pixels, *img.pixels);
    // The offer keeps only the PNG, not the pixels, and makes the same bitmap from it each time it is asked.
    EXPECT_EQ(img.pixels.use_count(), 1);
    ASSERT_TRUE(app.clipboard_.image.bmp);
    EXPECT_EQ(app.clipboard_.image.bmp(), *encode_bmp(3, 2, img.data()));
    // Asked twice, to check the bitmap comes out the same on each request.
    EXPECT_EQ(app.clipboard_.image.bmp(), *encode_bmp(3, 2, img.data()));

    app.clipboard_.error = "The native clipboard is not accessible due to being held by another party.";
    auto r = copy_image_to_clipboard(app, img);
    ASSERT_FALSE(r);
    // The fake's error comes back with "clipboard: " in front.
    EXPECT_EQ(r.error(), "clipboard: The native clipboard is not accessible due to being held by another party.");

    app.clipboard_.error.clear();
    // Three bytes cannot hold a 4x4 RGBA image, so the copy fails with the clipboard's own
    // message; the fake is expected to have counted one set over the three calls.
    r = copy_image_to_clipboard(app, testing::make_image(4, 4, testing::Bytes(3)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("clipboard: The image or the text that was about the be transferred", 0), 0u);
    EXPECT_EQ(app.clipboard_.sets, 1);
}

shell::Reply call(const CommandTable& table, Json args) {
    FakeApp app;
    shell::Invocation inv;
    inv.command = "preview_file_name";
    inv.window_label = "settings";
    inv.args = std::move(args);
    // Starts as a failure, so a route that never answers shows up as an error reply.
    shell::Reply reply = shell::Reply::fail("unanswered");
    // The reply is read as soon as route returns, which needs the callback to have run by then, as
    // it does for a synchronous command.
    EXPECT_TRUE(route(table, app, std::move(inv), [&](shell::Reply r) { reply = std::move(r); }));
    return reply;
}

TEST(PreviewCommand, AnswersTheExampleNameAndChecksArguments) {
    CommandTable table;
    add_output_commands(table);
    ASSERT_NE(table.find("preview_file_name"), nullptr);
    EXPECT_EQ(table.find("preview_file_name")->runs, Runs::synchronous);

    auto ok = call(table, Json{{"pattern", "shot {w}x{h}"}, {"format", "jpg"}});
    ASSERT_EQ(ok.kind, shell::Reply::Kind::json);
    // The preview fills {w} and {h} with 800 and 500.
    EXPECT_EQ(ok.json, Json("shot 800x500.jpg"));

    // A missing argument or one of the wrong type gives an error naming that field in backticks.
    auto missing = call(table, Json{{"format", 5}});
    ASSERT_EQ(missing.kind, shell::Reply::Kind::error);
    EXPECT_NE(missing.error.find("`pattern`"), std::string::npos) << missing.error;
    auto wrong = call(table, Json{{"pattern", "x"}, {"format", 5}});
    ASSERT_EQ(wrong.kind, shell::Reply::Kind::error);
    EXPECT_NE(wrong.error.find("`format`"), std::string::npos) << wrong.error;
}

}  // namespace
}  // namespace bx
