// The GTK clipboard on a private X server, read back by another client (xclip) as a paste would.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/image_helpers.h"
#include "output/encoders.h"
#include "shell/gtk/factories.h"
#include "support/fake_app.h"

namespace bx {
namespace {

using namespace bx::testing;

// Runs the command on a helper thread while this (the GTK) thread serves the selection.
Bytes run_reader(const std::string& command) {
    // The helper thread sets `done` when the command finishes. Meanwhile this thread keeps running
    // GTK's main context so the clipboard can answer xclip's selection requests. Without that
    // pumping, xclip would wait for an answer and never exit.
    std::atomic<bool> done{false};
    Bytes out;
    std::thread reader([&] {
        if (FILE* p = ::popen(command.c_str(), "r")) {
            std::uint8_t buf[65536];
            // Reads until fread returns 0, at end of file or on an error, and appends each chunk
            // of up to 64 KiB in order.
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
            ::pclose(p);
        }
        done = true;
    });
    // The pumping stops after 20 s even if the reader is still busy. The join below then waits for
    // the reader thread however long it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Dispatches every pending event without blocking, because FALSE means the call may not
        // block. The 2 ms sleep keeps the loop from spinning while nothing is pending.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader.join();
    return out;
}

Bytes paste(const std::string& target) {
    // xclip's errors are discarded, so a failed paste comes back as empty bytes. The tests then
    // see that as a missing target or a PNG that fails to decode.
    return run_reader("xclip -selection clipboard -t " + target + " -o 2>/dev/null");
}

// Sets the first pixel, the top-left one at RGBA bytes 0 to 3, to R=10, G=20, B=30, A=0. The tests
// can then check that a fully transparent pixel keeps its colour and that the channel order
// survives each format.
PixelImage with_transparent_corner(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    auto img = sample_image(w, h, seed);
    Bytes px = *img.pixels;
    px[0] = 10; px[1] = 20; px[2] = 30; px[3] = 0;
    return make_image(w, h, std::move(px));
}

class ClipboardX11 : public ::testing::Test {
protected:
    FakeApp app;
    std::unique_ptr<shell::Clipboard> clipboard = shell::make_clipboard(app);
};

TEST_F(ClipboardX11, OffersPngThenBmp) {
    auto img = with_transparent_corner(5, 4, 1);
    ASSERT_TRUE(clipboard->set_image(img.width, img.height, img.pixels));
    // xclip prints the offered target names as text. The test compares where each name first
    // appears to check their order.
    auto targets = paste("TARGETS");
    std::string list(targets.begin(), targets.end());
    auto png = list.find("image/png"), bmp = list.find("image/bmp");
    ASSERT_NE(png, std::string::npos) << list;
    ASSERT_NE(bmp, std::string::npos) << list;
    EXPECT_LT(png, bmp);
}

TEST_F(ClipboardX11, PngPasteGivesTheSamePixels) {
    auto img = with_transparent_corner(300, 200, 2);
    ASSERT_TRUE(clipboard->set_image(img.width, img.height, img.pixels));
    auto back = decode_png(paste("image/png"));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.width, 300u);
    EXPECT_EQ(back.height, 200u);
    // The whole pixel buffer must match, including the transparent corner's colour bytes.
    EXPECT_TRUE(back.pixels == *img.pixels);
}

TEST_F(ClipboardX11, BmpPasteIsBottomUpBgraWithAlpha) {
    auto img = with_transparent_corner(3, 2, 3);
    ASSERT_TRUE(clipboard->set_image(img.width, img.height, img.pixels));
    auto bmp = paste("image/bmp");
    // Three by two pixels at 4 bytes each make 24 bytes of pixels after a 138-byte header. A
    // 4-byte pixel needs no row padding.
    ASSERT_EQ(bmp.size(), 138u + 24u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The top-left pixel is the first of the last row in the file.
    const std::size_t top_left = 138 + 3 * 4;
    // The file stores blue, green, red, alpha, so the corner's R=10, G=20, B=30, A=0 reads back as
    // 30, 20, 10, 0. The offset is 138 + 3*4 = 150, past the one bottom row that is stored first.
    EXPECT_EQ(bmp[top_left + 0], 30);
    EXPECT_EQ(bmp[top_left + 1], 20);
    EXPECT_EQ(bmp[top_left + 2], 10);
    EXPECT_EQ(bmp[top_left + 3], 0);
}

TEST_F(ClipboardX11, LargeImageCrossesTheIncrementalTransfer) {
    // About 8 MB of RGBA before encoding. The paste must come back whole through the reader's
    // chunked loop.
    auto img = sample_image(1920, 1080, 4);
    ASSERT_TRUE(clipboard->set_image(img.width, img.height, img.pixels));
    auto back = decode_png(paste("image/png"));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(back.pixels == *img.pixels);
}

TEST_F(ClipboardX11, NewCopyReplacesTheOld) {
    auto first = with_transparent_corner(4, 4, 5);
    auto second = with_transparent_corner(6, 2, 6);
    ASSERT_TRUE(clipboard->set_image(first.width, first.height, first.pixels));
    // Only the second image may be served. Its width of 6 tells it apart from the first image's 4.
    ASSERT_TRUE(clipboard->set_image(second.width, second.height, second.pixels));
    auto back = decode_png(paste("image/png"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 6u);
    EXPECT_TRUE(back.pixels == *second.pixels);
}

TEST_F(ClipboardX11, GivenPngIsServedAsItIsAndTheBitmapFromThePixels) {
    auto img = with_transparent_corner(7, 3, 7);
    // These PNG bytes are handed over as they are. The paste must then be byte-identical, so any
    // re-encoding would fail the check.
    auto png = std::make_shared<const Bytes>(*encode_png(img.width, img.height, img.data()));
    ASSERT_TRUE(clipboard->set_image_png(img.width, img.height, img.pixels, png));
    EXPECT_EQ(paste("image/png"), *png);
    auto bmp = paste("image/bmp");
    EXPECT_EQ(bmp, *encode_bmp(img.width, img.height, img.data()));
    // A second BMP paste must give the same bytes as the first.
    EXPECT_EQ(paste("image/bmp"), bmp);  // made once, served again
    // Without PNG bytes, set_image_png refuses.
    EXPECT_FALSE(clipboard->set_image_png(img.width, img.height, img.pixels, nullptr));
}

TEST_F(ClipboardX11, RefusesAMismatchedBuffer) {
    // A 4x4 RGBA image needs 64 bytes, so a 10-byte buffer is refused with the conversion error
    // text below.
    auto r = clipboard->set_image(4, 4, std::make_shared<const Bytes>(Bytes(10)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The image or the text that was about the be transferred to/from the clipboard could not be "
                         "converted to the appropriate format.");
}

}  // namespace
}  // namespace bx

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest runs first and strips its own flags from argv before GTK parses the rest.
    // gtk_init_check fails when no display can be opened, and the program then exits with 1
    // instead of running tests.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
