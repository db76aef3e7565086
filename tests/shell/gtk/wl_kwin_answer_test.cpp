// What KWin's ScreenShot2 answers, read without a desktop: the description of the picture, and the pixels
// of each QImage format it may write, made into opaque RGBA.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/gtk/wayland/kwin_screenshot.h"

namespace bx::shell::wayland {
namespace {

// Parses GVariant text form; ref_sink takes ownership of the floating reference so the destructor
// frees it, and a temporary Variant lives until the end of the full expression that reads its v.
struct Variant {
    GVariant* v;
    explicit Variant(const char* text) : v(g_variant_ref_sink(g_variant_new_parsed(text))) {}
    ~Variant() { g_variant_unref(v); }
};

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
}

// Two pixels, orange (R 0xff, G 0x80, B 0x10) and blue-grey (0x20, 0x40, 0x60), as each format stores them
// (little-endian words; 10-bit and 16-bit channels scaled from the 8-bit ones), then two bytes of row
// padding, two rows alike: each row must come out as the same RGBA.
TEST(KwinAnswers, EachQImageFormatBecomesOpaqueRgba) {
    struct Case {
        const char* name;
        std::uint32_t format;
        Bytes row;  // two pixels
    };
    // 10 bits: 0xff → 0x3ff, 0x80 → 0x202, 0x10 → 0x040, 0x20 → 0x080, 0x40 → 0x101, 0x60 → 0x181.
    const auto a2bgr30 = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        // Packs R into bits 0–9, G into 10–19, B into 20–29 and alpha into 30–31, then emits the
        // word low byte first; e.g. (0x3ff, 0x202, 0x040, 3) gives 0xC4080BFF, bytes ff 0b 08 c4.
        const std::uint32_t v = r | g << 10 | b << 20 | a << 30;
        return bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24)});
    };
    const auto a2rgb30 = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        // Same layout with red and blue swapped: blue in the low ten bits, red in bits 20–29.
        const std::uint32_t v = b | g << 10 | r << 20 | a << 30;
        return bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24)});
    };
    const auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Alpha varies across the alpha and premultiplied formats, even 0, yet every case expects the
    // same colours with alpha 255, so alpha is dropped rather than divided out.
    const Case cases[] = {
        {"RGB32", 4, bytes({0x10, 0x80, 0xff, 0xff, 0x60, 0x40, 0x20, 0xff})},
        {"ARGB32", 5, bytes({0x10, 0x80, 0xff, 0x00, 0x60, 0x40, 0x20, 0x7f})},
        {"ARGB32_Premultiplied", 6, bytes({0x10, 0x80, 0xff, 0xff, 0x60, 0x40, 0x20, 0x80})},
        {"RGB888", 13, bytes({0xff, 0x80, 0x10, 0x20, 0x40, 0x60})},
        {"RGBX8888", 16, bytes({0xff, 0x80, 0x10, 0xff, 0x20, 0x40, 0x60, 0xff})},
        {"RGBA8888", 17, bytes({0xff, 0x80, 0x10, 0x00, 0x20, 0x40, 0x60, 0x01})},
        {"RGBA8888_Premultiplied", 18, bytes({0xff, 0x80, 0x10, 0xff, 0x20, 0x40, 0x60, 0xff})},
        {"BGR30", 19, join(a2bgr30(0x3ff, 0x202, 0x040, 3), a2bgr30(0x080, 0x101, 0x181, 3))},
        {"A2BGR30_Premultiplied", 20, join(a2bgr30(0x3ff, 0x202, 0x040, 1), a2bgr30(0x080, 0x101, 0x181, 0))},
        {"RGB30", 21, join(a2rgb30(0x3ff, 0x202, 0x040, 3), a2rgb30(0x080, 0x101, 0x181, 3))},
        {"A2RGB30_Premultiplied", 22, join(a2rgb30(0x3ff, 0x202, 0x040, 2), a2rgb30(0x080, 0x101, 0x181, 3))},
        {"RGBX64", 25, bytes({0xff, 0xff, 0x80, 0x80, 0x10, 0x10, 0xff, 0xff, 0x20, 0x20, 0x40, 0x40, 0x60, 0x60, 0xff, 0xff})},
        {"RGBA64", 26, bytes({0xff, 0xff, 0x80, 0x80, 0x10, 0x10, 0, 0, 0x20, 0x20, 0x40, 0x40, 0x60, 0x60, 0, 0x80})},
        {"RGBA64_Premultiplied", 27, bytes({0xff, 0xff, 0x80, 0x80, 0x10, 0x10, 0xff, 0xff, 0x20, 0x20, 0x40, 0x40, 0x60, 0x60, 0xff, 0xff})},
        {"BGR888", 29, bytes({0x10, 0x80, 0xff, 0x60, 0x40, 0x20})},
    };
    const Bytes expected_row = bytes({0xff, 0x80, 0x10, 0xff, 0x20, 0x40, 0x60, 0xff});
    for (const auto& c : cases) {
        // The per-pixel size must agree with the row: e.g. 3 bytes for RGB888 (6-byte row), 8 for
        // RGBX64 (16-byte row).
        ASSERT_EQ(kwin_pixel_bytes(c.format) * 2, c.row.size()) << c.name;
        // Two bytes past the pixels, e.g. 10 for RGB32, so rows must be found by stride, not by
        // width times pixel size.
        const std::uint32_t stride = std::uint32_t(c.row.size() + 2);
        Bytes in;
        for (int y = 0; y < 2; ++y) {
            in.insert(in.end(), c.row.begin(), c.row.end());
            in.insert(in.end(), {0xee, 0xee});  // padding, never read as a pixel
        }
        // Fields in order width, height, stride, format.
        const KwinPicture picture{2, 2, stride, c.format};
        auto image = kwin_rgba(picture, std::move(in));
        ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 2u);
        // 16 = 2 × 2 × 4: the padding bytes are left out of the result.
        ASSERT_EQ(image->pixels->size(), 16u) << c.name;
        EXPECT_EQ(Bytes(image->pixels->begin(), image->pixels->begin() + 8), expected_row) << c.name;
        EXPECT_EQ(Bytes(image->pixels->begin() + 8, image->pixels->end()), expected_row) << c.name;
    }
}

TEST(KwinAnswers, FormatsNotReadAndShortPicturesFail) {
    // Mono, Indexed8, RGB16, Grayscale8, RGBA32FPx4: none of a screen's.
    for (std::uint32_t format : {0u, 1u, 3u, 7u, 24u, 34u}) {
        // An unread format has a pixel size of 0, and converting it fails.
        EXPECT_EQ(kwin_pixel_bytes(format), 0u) << format;
        EXPECT_FALSE(kwin_rgba({1, 1, 4, format}, Bytes(4)).ok()) << format;
    }
    // The last row needs no padding after it; a byte less than its pixels fails.
    EXPECT_TRUE(kwin_rgba({2, 2, 12, 5}, Bytes(12 + 8)).ok());
    auto short_picture = kwin_rgba({2, 2, 12, 5}, Bytes(12 + 7));
    ASSERT_FALSE(short_picture.ok());
    EXPECT_EQ(short_picture.error(), "KWin wrote 19 bytes for a 2×2 picture");
}

TEST(KwinAnswers, DescriptionIsCheckedBeforeAnyPixelIsRead) {
    struct Case {
        const char* results;
        const char* expected;  // "" for a picture, else the start of the failure
    };
    // A raw picture with extra keys, or no type key at all, is accepted; width 16385 fails
    // although its stride 65540 is exactly 16385 × 4, so the width alone is refused; a tuple
    // instead of a dictionary is malformed.
    const Case cases[] = {
        {"{'type': <'raw'>, 'width': <uint32 1920>, 'height': <uint32 1080>, 'stride': <uint32 7680>, "
         "'format': <uint32 5>, 'scale': <1.0>, 'screen': <'Virtual-0'>}",
         ""},
        {"{'width': <uint32 3>, 'height': <uint32 1>, 'stride': <uint32 12>, 'format': <uint32 13>}", ""},
        {"{'type': <'png'>, 'width': <uint32 1>, 'height': <uint32 1>, 'stride': <uint32 4>, 'format': <uint32 5>}",
         "KWin's screenshot came as \"png\""},
        {"{'width': <uint32 1>, 'height': <uint32 1>, 'stride': <uint32 4>}", "KWin's screenshot answer tells no size"},
        {"{'width': <int32 1>, 'height': <uint32 1>, 'stride': <uint32 4>, 'format': <uint32 5>}",
         "KWin's screenshot answer tells no size"},
        {"{'width': <uint32 1>, 'height': <uint32 1>, 'stride': <uint32 4>, 'format': <uint32 3>}",
         "KWin's screenshot came in a pixel format Brevix does not read (QImage format 3)"},
        {"{'width': <uint32 0>, 'height': <uint32 1>, 'stride': <uint32 4>, 'format': <uint32 5>}",
         "KWin's screenshot has an impossible size"},
        {"{'width': <uint32 16385>, 'height': <uint32 1>, 'stride': <uint32 65540>, 'format': <uint32 5>}",
         "KWin's screenshot has an impossible size"},
        {"{'width': <uint32 2>, 'height': <uint32 1>, 'stride': <uint32 7>, 'format': <uint32 5>}",
         "KWin's screenshot has rows of 7 bytes for 2 pixels"},
        {"{'width': <uint32 2>, 'height': <uint32 1>, 'stride': <uint32 5000>, 'format': <uint32 5>}",
         "KWin's screenshot has rows of 5000 bytes"},
        {"('raw', 1)", "KWin's screenshot answer was malformed"},
    };
    for (const auto& c : cases) {
        auto got = kwin_picture_of(Variant(c.results).v);
        // An empty text on success, so a failure's text can be printed beside the input.
        const std::string text = got ? "" : got.error();
        if (*c.expected == '\0') {
            EXPECT_TRUE(got.ok()) << c.results << " → " << text;
        } else {
            // rfind from position 0 returns 0 only when the error text begins with the expected
            // prefix.
            EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.results << " → " << text;
        }
    }
    // Parsing the first description again confirms each field is carried over, not only that
    // parsing succeeds.
    auto full = kwin_picture_of(Variant(cases[0].results).v);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ((std::vector<std::uint32_t>{full->width, full->height, full->stride, full->format}),
              (std::vector<std::uint32_t>{1920, 1080, 7680, 5}));
    // A missing answer fails as well.
    EXPECT_FALSE(kwin_picture_of(nullptr).ok());
}

}  // namespace
}  // namespace bx::shell::wayland
