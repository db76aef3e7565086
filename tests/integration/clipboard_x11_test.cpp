// Copies made by the output layer through the GTK clipboard on a private X server, read back by another
// client (xclip) as a paste would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "output/encoders.h"
#include "output/output.h"
#include "shell/gtk/factories.h"
#include "shell/gtk/main_thread.h"
#include "support/fake_app.h"
#include "support/image_helpers.h"
#include "support/main_loop_wait.h"

namespace bx {
namespace {

using namespace bx::testing;

// Runs the command on a helper thread while this (the GTK) thread serves the selection.
Bytes run_reader(const std::string& command) {
    // The reader sets this only after pclose, so once the pump sees it, out will not change again.
    std::atomic<bool> done{false};
    Bytes out;
    std::thread reader([&] {
        if (FILE* p = ::popen(command.c_str(), "r")) {
            std::uint8_t buf[65536];
            // Appends 64 KiB chunks until fread returns zero; if popen fails, out stays empty.
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
            ::pclose(p);
        }
        done = true;
    });
    (void)pump_until([&] { return done.load(); });
    // The join comes before out is returned, so the reader thread never writes into a vector that
    // has gone away.
    reader.join();
    return out;
}

// Asks xclip for one target of the CLIPBOARD selection. Its stderr is dropped, so a missing target
// gives an empty result rather than an error text mixed into the bytes.
Bytes paste(const std::string& target) {
    return run_reader("xclip -selection clipboard -t " + target + " -o 2>/dev/null");
}

// Sets the top-left pixel of a sample image to colour (10, 20, 30) with alpha 0. A format that
// loses alpha, or the colour under a fully transparent pixel, then shows up as a byte mismatch.
PixelImage with_transparent_corner(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    auto img = sample_image(w, h, seed);
    Bytes px = *img.pixels;
    px[0] = 10;
    px[1] = 20;
    px[2] = 30;
    px[3] = 0;
    return make_image(w, h, std::move(px));
}

// The application's clipboard is the GTK one.
class GtkClipboardApp : public FakeApp {
public:
    // Routes copy_image_to_clipboard, through the fake app, to the GTK clipboard.
    shell::Clipboard& clipboard() override { return *gtk; }
    shell::MainThread main;  // this, the test's thread
    // Declared after main, so member order builds the clipboard from a MainThread that is already
    // constructed.
    std::unique_ptr<shell::Clipboard> gtk = shell::make_clipboard(main);
};

class ClipboardX11 : public ::testing::Test {
protected:
    // Every test copies through the same output-layer entry point with this fixture's app.
    Status copy(const PixelImage& img, shell::SharedBytes* png = nullptr) {
        return copy_image_to_clipboard(app, img, png);
    }
    GtkClipboardApp app;
};

// TARGETS returns the offered target names as text. The test checks only that image/png comes
// before image/bmp in that list.
TEST_F(ClipboardX11, OffersPngThenBmp) {
    auto img = with_transparent_corner(5, 4, 1);
    ASSERT_TRUE(copy(img));
    auto targets = paste("TARGETS");
    std::string list(targets.begin(), targets.end());
    auto png = list.find("image/png"), bmp = list.find("image/bmp");
    ASSERT_NE(png, std::string::npos) << list;
    ASSERT_NE(bmp, std::string::npos) << list;
    EXPECT_LT(png, bmp);
}

// The decoded PNG must match every source byte, including the transparent corner.
TEST_F(ClipboardX11, PngPasteGivesTheSamePixels) {
    auto img = with_transparent_corner(300, 200, 2);
    ASSERT_TRUE(copy(img));
    auto back = decode_png(paste("image/png"));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.width, 300u);
    EXPECT_EQ(back.height, 200u);
    EXPECT_TRUE(back.pixels == *img.pixels);
}

TEST_F(ClipboardX11, BmpPasteIsBottomUpBgraWithAlpha) {
    auto img = with_transparent_corner(3, 2, 3);
    ASSERT_TRUE(copy(img));
    auto bmp = paste("image/bmp");
    // There are 138 bytes before the pixels, then 3 × 2 pixels of 4 bytes each, which is 24 bytes.
    // Rows need no padding, so the total is 162.
    ASSERT_EQ(bmp.size(), 138u + 24u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The top-left pixel is the first of the last row in the file.
    const std::size_t top_left = 138 + 3 * 4;
    // Bytes are stored blue, green, red, alpha, so the (10, 20, 30, 0) corner reads 30, 20, 10, 0,
    // and its zero alpha survives.
    EXPECT_EQ(bmp[top_left + 0], 30);
    EXPECT_EQ(bmp[top_left + 1], 20);
    EXPECT_EQ(bmp[top_left + 2], 10);
    EXPECT_EQ(bmp[top_left + 3], 0);
}

// The raw image is 1920 × 1080 × 4 = 8,294,400 bytes. The test relies on its PNG being large
// enough that xclip must receive it through the incremental transfer.
TEST_F(ClipboardX11, LargeImageCrossesTheIncrementalTransfer) {
    auto img = sample_image(1920, 1080, 4);
    ASSERT_TRUE(copy(img));
    auto back = decode_png(paste("image/png"));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(back.pixels == *img.pixels);
}

// The second copy is 6 wide, so checking the width tells it apart from the 4 × 4 first copy.
TEST_F(ClipboardX11, NewCopyReplacesTheOld) {
    auto first = with_transparent_corner(4, 4, 5);
    auto second = with_transparent_corner(6, 2, 6);
    ASSERT_TRUE(copy(first));
    ASSERT_TRUE(copy(second));
    auto back = decode_png(paste("image/png"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 6u);
    EXPECT_TRUE(back.pixels == *second.pixels);
}

TEST_F(ClipboardX11, GivenPngIsServedAsItIsAndTheBitmapMadeFromIt) {
    auto img = with_transparent_corner(7, 3, 7);
    // A shared pointer to a PNG encoded here; the test later compares pointer identity, not only
    // the bytes.
    shell::SharedBytes png = std::make_shared<const Bytes>(*encode_png(img.width, img.height, img.data()));
    const auto given = png;
    ASSERT_TRUE(copy(img, &png));
    // The pointer is unchanged after the copy, so the given PNG was used rather than replaced by a
    // new encoding.
    EXPECT_EQ(png, given);
    EXPECT_EQ(paste("image/png"), *given);
    auto bmp = paste("image/bmp");
    // The served bitmap must equal what encode_bmp makes from the same pixels, and a second
    // request must return the same bytes.
    EXPECT_EQ(bmp, *encode_bmp(img.width, img.height, img.data()));
    EXPECT_EQ(paste("image/bmp"), bmp);  // made again, the same
    // Setting an empty image is refused.
    EXPECT_FALSE(app.gtk->set_image({}));
}

TEST_F(ClipboardX11, AnImageWithoutABitmapFormIsOfferedAsPngAlone) {
    auto img = with_transparent_corner(4, 2, 8);
    auto png = std::make_shared<const Bytes>(*encode_png(img.width, img.height, img.data()));
    // A PNG with an empty bitmap member is offered as image/png only, and the paste returns the
    // given bytes exactly.
    ASSERT_TRUE(app.gtk->set_image({png, {}}));
    auto targets = paste("TARGETS");
    std::string list(targets.begin(), targets.end());
    EXPECT_NE(list.find("image/png"), std::string::npos) << list;
    EXPECT_EQ(list.find("image/bmp"), std::string::npos) << list;
    EXPECT_EQ(paste("image/png"), *png);
}

TEST_F(ClipboardX11, RefusesAMismatchedBuffer) {
    // 10 bytes cannot hold 4 × 4 × 4 = 64, so the copy fails and the clipboard's error text comes
    // back unchanged.
    auto r = copy(make_image(4, 4, Bytes(10)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "clipboard: The image or the text that was about the be transferred to/from the clipboard "
              "could not be converted to the appropriate format.");
}

}  // namespace
}  // namespace bx

// gtk_init_check fails when there is no display, so the run stops with a message and status 1
// instead of failing inside GTK calls.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
