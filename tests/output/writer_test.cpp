/*
 * Tests the image-file writer and the folder-saving layer built on it, each against a real
 * temporary folder that is removed afterwards. The writer picks JPEG or PNG from the file name's
 * extension, replaces files whole without leaving a temporary behind, and reports operating-system
 * errors in a fixed "text (os error N)" form. The save_to_folder tests cover the numbered
 * free-name search, the choice of format and quality from Settings, reuse of PNG bytes already
 * made for the clipboard, and concurrent saves. Many tests compare dir.entries() to check that a
 * stray temporary file or folder never remains.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/held_files.h"
#include "output/encoders.h"
#include "output/image_writer.h"
#include "output/output.h"
#include "support/fake_app.h"
#include "support/image_helpers.h"

namespace bx {
namespace {

using namespace bx::testing;
namespace fs = std::filesystem;

// Owns a fresh, uniquely named folder under the system temporary directory and deletes it with
// everything inside when the test ends.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "bx-output-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl must stay a writable buffer.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload is used so that a failed clean-up cannot throw from a
        // destructor.
        fs::remove_all(path_, ec);
    }
    // Joins with a plain "/", so a name like "a/b/c/shot.png" yields a nested path that need not
    // exist yet.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // Every entry left in the folder (recursively), as relative paths.
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(path_)) out.insert(fs::relative(e.path(), path_).string());
        return out;
    }

private:
    std::string path_;
};

// Both checks look only at the size and the first two bytes, which is enough to tell the writer's
// two formats apart.
bool is_jpeg(const Bytes& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8; }
bool is_png(const Bytes& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P'; }

TEST(Extension, Rules) {
    struct Case {
        const char* path;
        std::optional<std::string> ext;
        ImageFormat format;
    };
    using F = ImageFormat;
    // The table shows the rules: only the text after the last dot of the final path part counts,
    // case is ignored, only jpg and jpeg select JPEG, a name that starts with its only dot has no
    // extension, a trailing dot gives an empty one, a dot in a folder name is ignored, and invalid
    // UTF-8 gives none.
    const Case cases[] = {
        {"/s/shot.JPG", "JPG", F::jpeg},
        {"/s/shot.Jpeg", "Jpeg", F::jpeg},
        {"/s/a.b.jpg", "jpg", F::jpeg},
        {"/s/..jpg", "jpg", F::jpeg},
        {"/s/shot.png", "png", F::png},
        {"/s/shot.jpe", "jpe", F::png},
        {"/s/shot.", "", F::png},
        {"/s/.jpg", std::nullopt, F::png},
        {"/s/a.jpg.png", "png", F::png},
        {"/s/shot", std::nullopt, F::png},
        {"/s/..", std::nullopt, F::png},
        {"/", std::nullopt, F::png},
        {"", std::nullopt, F::png},
        {"shot.jpeg", "jpeg", F::jpeg},
        {"/s/x.j\xFFpg", std::nullopt, F::png},
        {"/s.jpg/shot", std::nullopt, F::png},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_extension(c.path), c.ext);
        EXPECT_EQ(image_format_for_path(c.path), c.format);
    }
}

TEST(Writer, FormatFollowsTheNameAndTheNameIsKept) {
    TempDir dir;
    auto img = sample_image(20, 10);
    // Each name is paired with whether its bytes should be JPEG; every name not ending in jpg or
    // jpeg, including the extensionless ones, is written as PNG.
    const std::pair<const char*, bool> names[] = {{"shot.JPG", true},  {"shot.Jpeg", true},  {"a.b.jpg", true},
                                                  {"shot.png", false}, {"shot.jpe", false},  {"shot.", false},
                                                  {".jpg", false},     {"a.jpg.png", false}, {"shot", false}};
    for (auto [name, jpeg] : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write_image_file(dir / name, img, 90));
        auto bytes = read_file(dir / name);
        EXPECT_EQ(is_jpeg(bytes), jpeg);
        EXPECT_EQ(is_png(bytes), !jpeg);
    }
    // Nine names give nine files: each was written under exactly the name asked for, and no
    // temporary remains.
    EXPECT_EQ(dir.entries().size(), std::size(names));  // no temporary file left, no name changed
}

TEST(Writer, CreatesMissingFoldersAndReplacesExistingFile) {
    TempDir dir;
    auto img = sample_image(5, 5);
    const std::string path = dir / "a/b/c/shot.png";
    ASSERT_TRUE(write_image_file(path, img, 90));
    auto back = decode_png(read_file(path));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.pixels, *img.pixels);

    auto other = sample_image(7, 3, 9);
    // Writing to the same path again must replace the file completely, which the new 7-pixel width
    // and the pixel comparison confirm.
    ASSERT_TRUE(write_image_file(path, other, 90));
    back = decode_png(read_file(path));
    EXPECT_EQ(back.width, 7u);
    EXPECT_EQ(back.pixels, *other.pixels);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"a", "a/b", "a/b/c", "a/b/c/shot.png"}));
}

TEST(Writer, ReplacingKeepsTheFileModeAndWritesThroughALink) {
    TempDir dir;
    const std::string kept = dir / "kept.png";
    { std::ofstream(kept) << "old"; }
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    fs::create_symlink(kept, dir / "link.png");
    ASSERT_TRUE(write_image_file(dir / "link.png", sample_image(3, 2), 90));
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(decode_png(read_file(kept)).width, 3u);
    // The replacement keeps the 0600 mode of the file it replaces instead of taking a default
    // mode.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"kept.png", "link.png"})) << "no temporary file left";
}

TEST(Writer, FailureLeavesExistingFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir / "keep.jpg";
    { std::ofstream(path) << "precious"; }
    // Four bytes per pixel for a 70000 by 10 image; the width is above the 65535 limit that JPEG
    // accepts.
    Bytes px(70000 * 10 * 4, 128);
    auto wide = make_image(70000, 10, px);
    auto r = write_image_file(path, wide, 90);
    ASSERT_FALSE(r);
    // The encoder's error text is passed through unchanged, and the check shows the failure
    // happens before the existing file is touched.
    EXPECT_EQ(r.error(),
              "Format error encoding Jpeg:\nInvalid image size (70000 x 10) to encode as JPEG: width and "
              "height must be >= 1 and <= 65535");
    auto kept = read_file(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"keep.jpg"});

    // The same image is valid as PNG, so the JPEG failure above comes from the format limit and
    // not from the image itself.
    ASSERT_TRUE(write_image_file(dir / "wide.png", wide, 90));
    EXPECT_EQ(decode_png(read_file(dir / "wide.png")).width, 70000u);
}

TEST(Writer, OperatingSystemTexts) {
    TempDir dir;
    auto img = sample_image(2, 2);
    fs::create_directory(dir / "folder.png");
    auto r = write_image_file(dir / "folder.png", img, 90);
    ASSERT_FALSE(r);
    // A folder already at the target name is never replaced; the writer reports the system error.
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"folder.png"});

    { std::ofstream(dir / "file") << "x"; }
    // A regular file in the middle of the path makes folder creation fail with ENOTDIR.
    r = write_image_file(dir / "file/shot.png", img, 90);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");

    // A 304-byte name is longer than the 255-byte name limit common to Linux filesystems.
    r = write_image_file(dir / (std::string(300, 'n') + ".png"), img, 90);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File name too long (os error 36)");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"folder.png", "file"}));
}

TEST(Writer, WriteFailureMidFileKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    const std::string path = dir / "shot.png";
    { std::ofstream(path) << "old"; }
    // A file-size limit makes the write fail part-way, as a full disk would.
    struct sigaction ignore {
    }, previous{};
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the test
    // process.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The 300 by 300 image is expected to encode to more than 4096 bytes; the limit and handler
    // are restored before any ASSERT because a failing ASSERT returns at once and would leave them
    // in force for later tests.
    auto r = write_image_file(path, sample_image(300, 300), 90);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File too large (os error 27)");
    auto kept = read_file(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    // The partly written temporary is removed, and the old file is left untouched.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"shot.png"});
}

TEST(Writer, UnwritableFolderLeavesNoFile) {
    // Root ignores the 0555 mode, so the write would succeed and the test would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    auto r = write_image_file(dir / "ro/shot.png", sample_image(2, 2), 90);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

TEST(Writer, RejectsAnImageWhoseBufferDoesNotMatchItsSize) {
    TempDir dir;
    // A 10 by 10 image needs 400 bytes at four per pixel, but the buffer holds 12; the writer must
    // refuse it before any file is created.
    auto img = make_image(10, 10, Bytes(12));
    EXPECT_FALSE(write_image_file(dir / "x.png", img, 90));
    EXPECT_TRUE(dir.entries().empty());
}

// ------------------------------------------------------------------------------------------ save_to_folder

Settings save_settings(const std::string& dir, const std::string& format = "png", std::uint8_t q = 90) {
    // Builds settings that save into dir under the pattern "shot", with the format chosen by name
    // and the given JPEG quality.
    Settings s;
    s.save_dir = dir;
    s.filename_pattern = "shot";
    s.image_format = image_format_named(format);
    s.jpeg_quality = q;
    return s;
}

TEST(SaveToFolder, NumbersTakenNames) {
    TempDir dir;
    auto img = sample_image(4, 4);
    auto s = save_settings(dir.path());
    EXPECT_EQ(*save_to_folder(s, img), dir / "shot.png");
    // A taken name gets " (n)" before the extension, counting from 2.
    EXPECT_EQ(*save_to_folder(s, img), dir / "shot (2).png");
    EXPECT_EQ(*save_to_folder(s, img), dir / "shot (3).png");
    fs::remove(dir / "shot (2).png");
    // The search starts again from the lowest number each time instead of continuing from the last
    // one used.
    EXPECT_EQ(*save_to_folder(s, img), dir / "shot (2).png");  // the first free number again
    EXPECT_EQ(*save_to_folder(s, img), dir / "shot (4).png");
}

TEST(SaveToFolder, FoldersAndDanglingLinksCountAsTaken) {
    TempDir dir;
    fs::create_directory(dir / "shot.png");
    // The link points to a file that does not exist, yet its name must still count as taken, so
    // the check cannot rely on following links.
    fs::create_symlink(dir / "elsewhere.png", dir / "shot (2).png");
    auto r = save_to_folder(save_settings(dir.path()), sample_image(3, 3));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, dir / "shot (3).png");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.png"));  // nothing written through the link
}

TEST(SaveToFolder, TrailingSeparatorAndMissingFolder) {
    TempDir dir;
    // The trailing separator must not produce a doubled "/" in the result, and the missing folders
    // are created.
    auto r = save_to_folder(save_settings(dir / "new/deeper/"), sample_image(3, 3));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, dir / "new/deeper/shot.png");
    EXPECT_TRUE(is_png(read_file(*r)));
}

TEST(SaveToFolder, GivenPngBytesAreWrittenAsTheyAreForPngOnly) {
    TempDir dir;
    auto img = sample_image(16, 16);
    shell::SharedBytes png;
    FakeApp app;
    // The clipboard copy hands back the PNG bytes it produced, which are reused below.
    ASSERT_TRUE(copy_image_to_clipboard(app, img, &png));
    ASSERT_TRUE(png);
    EXPECT_EQ(decode_png(*png).pixels, *img.pixels);
    // The clipboard's PNG is the file: written unchanged, not encoded again.
    auto saved = save_to_folder(save_settings(dir.path()), img, png);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(*saved), *png);
    // Other formats ignore it.
    auto jpg = save_to_folder(save_settings(dir.path(), "jpg", 90), img, png);
    ASSERT_TRUE(jpg);
    // With JPEG chosen, the PNG bytes are ignored and the image is encoded from its pixels at the
    // configured quality.
    EXPECT_EQ(read_file(*jpg), *encode_jpeg(16, 16, img.data(), 90));
}

TEST(SaveToFolder, FormatAndQualityFromSettings) {
    TempDir dir;
    auto img = sample_image(16, 16);
    auto jpg = save_to_folder(save_settings(dir.path(), "jpg", 90), img);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(*jpg, dir / "shot.jpg");
    auto bytes = read_file(*jpg);
    ASSERT_TRUE(is_jpeg(bytes));
    EXPECT_EQ(bytes, *encode_jpeg(16, 16, img.data(), 90));
    // Quality 10 must not affect PNG, which is lossless, so the pixels come back exactly.
    auto png = save_to_folder(save_settings(dir.path(), "png", 10), img);
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, dir / "shot.png");
    EXPECT_EQ(decode_png(read_file(*png)).pixels, *img.pixels);
}

TEST(SaveToFolder, ConcurrentSavesNeverShareAName) {
    TempDir dir;
    auto s = save_settings(dir.path());
    constexpr int n = 12;
    std::vector<std::string> paths(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // Each thread saves an image with its own seed, so a file can be matched to the save
            // that reported it.
            auto r = save_to_folder(s, sample_image(8, 8, i + 1));
            paths[i] = r ? *r : "error: " + r.error();
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(paths.begin(), paths.end());
    // Twelve distinct names and twelve files show that no two saves chose the same free name or
    // overwrote each other.
    EXPECT_EQ(distinct.size(), std::size_t(n));
    EXPECT_EQ(dir.entries().size(), std::size_t(n));
    // Each file holds the image of the save that reported it.
    for (int i = 0; i < n; ++i) EXPECT_EQ(decode_png(read_file(paths[i])).pixels, *sample_image(8, 8, i + 1).pixels);
}

TEST(SaveToFolder, WhileASaveIsUnderWayItsTemporaryIsOursAndHeld) {
    TempDir dir;
    std::set<std::string> during;
    std::size_t removed = 0;
    int calls = 0;
    // The callback receives a number and returns the file name; it is called more than once during
    // one save.
    auto saved = write_image_file_new(
        dir.path(),
        [&](std::uint32_t) {
            // The first call only learns the format; later ones come once the bytes are in the temporary.
            if (++calls == 2) {
                during = dir.entries();
                // The snapshot and the clean-up run at the moment the temporary holds the data and
                // before it gets its final name.
                removed = remove_stale_files(dir.path(), is_save_temporary);
            }
            return std::string("shot.png");
        },
        sample_image(4, 4), 90);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(is_save_temporary(*during.begin())) << *during.begin();
    // The temporary matches is_save_temporary, yet the clean-up skips it because a save in
    // progress is still holding it.
    EXPECT_EQ(removed, 0u) << "a clean-up leaves a save under way alone";
    EXPECT_EQ(dir.entries(), std::set<std::string>{"shot.png"});
}

TEST(SaveToFolder, FailureGivesWriterTextAndLeavesNothing) {
    TempDir dir;
    { std::ofstream(dir / "file") << "x"; }
    auto r = save_to_folder(save_settings(dir / "file/sub"), sample_image(2, 2));
    ASSERT_FALSE(r);
    // The folder-creation error reaches the caller in the writer's own format, and nothing is
    // created under dir.
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    EXPECT_EQ(dir.entries(), std::set<std::string>{"file"});
}

}  // namespace
}  // namespace bx
