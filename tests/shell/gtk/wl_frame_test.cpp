// Wayland frames to upright RGBA: every byte layout, the y-invert flag and every output transform,
// checked against pictures worked out by hand rather than by the code's own mapping.
#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

#include <string>
#include <vector>

#include "shell/gtk/wayland/shm_frame.h"

namespace bx::shell::wayland {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 3×2 XRGB8888 buffer whose pixels are named a..f (the red channel), rows padded to 16 bytes:
//   a b c
//   d e f
Bytes letters_buffer() {
    Bytes buf(16 * 2, 0xee);
    const char* names = "abcdef";
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* p = buf.data() + (i / 3) * 16 + (i % 3) * 4;
        p[0] = 0x30;                    // blue
        p[1] = 0x20;                    // green
        p[2] = std::uint8_t(names[i]);  // red
        p[3] = 0x00;                    // X
    }
    return buf;
}

// The picture as rows of letters, read back from the red channel.
std::string letters(const RgbaImage& img) {
    std::string out;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        if (y) out += '/';
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.pixels->data() + (std::size_t(y) * img.width + x) * 4;
            EXPECT_EQ(p[1], 0x20);
            EXPECT_EQ(p[2], 0x30);
            EXPECT_EQ(p[3], 255);
            out += char(p[0]);
        }
    }
    return out;
}

TEST(ShmFrame, UndoesEveryOutputTransform) {
    // The buffer is what the compositor drew: the upright picture flipped (4..7), then turned
    // counter-clockwise. These are the upright pictures that give "abc/def" that way.
    struct Case {
        Transform transform;
        bool y_invert;
        const char* upright;
    };
    const Case cases[] = {
        {Transform::normal, false, "abc/def"},
        {Transform::rotate_90, false, "da/eb/fc"},
        {Transform::rotate_180, false, "fed/cba"},
        {Transform::rotate_270, false, "cf/be/ad"},
        {Transform::flipped, false, "cba/fed"},
        {Transform::flipped_90, false, "ad/be/cf"},
        {Transform::flipped_180, false, "def/abc"},
        {Transform::flipped_270, false, "fc/eb/da"},
        // Stored bottom-up: the buffer reads "def/abc" before the transform.
        {Transform::normal, true, "def/abc"},
        {Transform::rotate_90, true, "ad/be/cf"},
    };
    const Bytes buf = letters_buffer();
    for (const auto& c : cases) {
        ShmFrame f{WL_SHM_FORMAT_XRGB8888, 3, 2, 16, c.y_invert, c.transform, buf.data()};
        auto img = frame_to_rgba(f);
        ASSERT_TRUE(img.ok()) << img.error();
        EXPECT_EQ(letters(*img), c.upright) << "transform " << int(c.transform) << " y-invert " << c.y_invert;
        EXPECT_EQ(img->width, upright_width(f));
    }
}

TEST(ShmFrame, ReadsEachByteLayout) {
    // One pixel R=0x11, G=0x22, B=0x33 as each format lays it in memory, followed by a second row.
    struct Case {
        std::uint32_t format;
        Bytes pixel;
    };
    const Case cases[] = {
        {WL_SHM_FORMAT_XRGB8888, {0x33, 0x22, 0x11, 0x00}}, {WL_SHM_FORMAT_ARGB8888, {0x33, 0x22, 0x11, 0x80}},
        {WL_SHM_FORMAT_XBGR8888, {0x11, 0x22, 0x33, 0x00}}, {WL_SHM_FORMAT_ABGR8888, {0x11, 0x22, 0x33, 0x00}},
        {WL_SHM_FORMAT_RGBX8888, {0x00, 0x33, 0x22, 0x11}}, {WL_SHM_FORMAT_RGBA8888, {0x7f, 0x33, 0x22, 0x11}},
        {WL_SHM_FORMAT_BGRX8888, {0x00, 0x11, 0x22, 0x33}}, {WL_SHM_FORMAT_BGRA8888, {0x01, 0x11, 0x22, 0x33}},
        {WL_SHM_FORMAT_RGB888, {0x33, 0x22, 0x11}},         {WL_SHM_FORMAT_BGR888, {0x11, 0x22, 0x33}},
    };
    for (const auto& c : cases) {
        Bytes buf = c.pixel;
        buf.resize(8, 0xee);
        buf.insert(buf.end(), c.pixel.begin(), c.pixel.end());
        buf.resize(16, 0xee);
        auto img = frame_to_rgba({c.format, 1, 2, 8, false, Transform::normal, buf.data()});
        ASSERT_TRUE(img.ok()) << img.error();
        EXPECT_EQ(*img->pixels, (Bytes{0x11, 0x22, 0x33, 255, 0x11, 0x22, 0x33, 255})) << std::hex << c.format;
    }
}

TEST(ShmFrame, RefusesWhatItCannotRead) {
    const Bytes buf(64);
    auto ten_bit = frame_to_rgba({WL_SHM_FORMAT_XRGB2101010, 2, 2, 8, false, Transform::normal, buf.data()});
    ASSERT_FALSE(ten_bit.ok());
    EXPECT_EQ(ten_bit.error(), "unsupported pixel format 0x30335258");
    // A stride shorter than a row would read into the next one.
    auto short_rows = frame_to_rgba({WL_SHM_FORMAT_XRGB8888, 4, 2, 12, false, Transform::normal, buf.data()});
    ASSERT_FALSE(short_rows.ok());
    EXPECT_EQ(short_rows.error(), "malformed frame");
}

}  // namespace
}  // namespace bx::shell::wayland
