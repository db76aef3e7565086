/*
 * Checks the image encoders by reading their output back: the PNG encoder's chunk order, header
 * bytes, filtered rows and lossless round trip across sizes and thread counts, including
 * sub-rectangles read in place through a row stride; the JPEG encoder's quantisation tables
 * against quality, its baseline JFIF segment set, alpha flattening and size limits; and the BMP
 * encoder's header and bottom-up BGRA rows. Parsers such as png_chunks, jpeg_segments, decode_png
 * and decode_jpeg turn the bytes back into structure or pixels, so most tests compare what the
 * file holds rather than the encoder's own report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "output/encoders.h"
#include "support/image_helpers.h"

namespace bx {
namespace {

using namespace bx::testing;

// ------------------------------------------------------------------------------------------------ PNG

struct PngCase {
    // Image size and thread count for one parameterised PNG case; a thread count of 0 is labelled
    // per-core in the test names below.
    std::uint32_t w, h;
    unsigned threads;
};

// The IDAT chunks inflated as one zlib stream; empty unless the stream ends exactly at their end.
Bytes filtered_rows(const std::vector<Chunk>& chunks) {
    // Joins every IDAT body in file order, because one zlib stream may be split across any number
    // of chunks.
    Bytes stream;
    for (const auto& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    // Output starts at 64 KiB and doubles whenever inflate has filled it; e.g. 70000x10 needs 10 *
    // 280001 = 2800010 bytes, reached after six doublings to 4194304.
    Bytes raw(1 << 16);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    // The loop stops on any result but Z_OK: Z_STREAM_END on success, Z_BUF_ERROR when the input
    // runs out before the stream ends, or a data error.
    while (rc == Z_OK) {
        if (z.total_out == raw.size()) raw.resize(raw.size() * 2);
        z.next_out = raw.data() + z.total_out;
        z.avail_out = static_cast<uInt>(raw.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    // Keeps the output only when the stream ended and no input was left over, so a truncated
    // stream and trailing bytes after it both give an empty result.
    raw.resize(rc == Z_STREAM_END && z.avail_in == 0 ? z.total_out : 0);
    inflateEnd(&z);
    return raw;
}

class PngRoundTrip : public ::testing::TestWithParam<PngCase> {};

// Encodes a sample image, then expects IHDR, one or more IDAT chunks and an empty IEND in that
// order, header bytes that match, one filter byte per inflated row, and decoded pixels equal to
// the input.
TEST_P(PngRoundTrip, ChunksAreExactAndPixelsSurvive) {
    const auto [w, h, threads] = GetParam();
    auto img = sample_image(w, h, w + h);
    PngOptions options;
    options.threads = threads;
    auto png = encode_png(w, h, img.data(), options);
    ASSERT_TRUE(png) << png.error();

    auto chunks = png_chunks(*png);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
    // The IHDR body: width and height as big-endian 32-bit values, then bit depth 8 and colour
    // type 6 (RGBA), with compression, filter and interlace methods all 0.
    const Bytes ihdr = {std::uint8_t(w >> 24),
                        std::uint8_t(w >> 16),
                        std::uint8_t(w >> 8),
                        std::uint8_t(w),
                        std::uint8_t(h >> 24),
                        std::uint8_t(h >> 16),
                        std::uint8_t(h >> 8),
                        std::uint8_t(h),
                        8,
                        6,
                        0,
                        0,
                        0};
    EXPECT_EQ(chunks.front().data, ihdr);

    // One zlib stream whose Adler-32 checks out, one filter byte (0..4) per row.
    const std::size_t line = std::size_t(w) * 4 + 1;
    const Bytes raw = filtered_rows(chunks);
    // Each row is one filter byte plus 4 bytes per pixel; e.g. 3x2 gives 13-byte rows and 26 bytes
    // in all.
    ASSERT_EQ(raw.size(), line * h);
    for (std::uint32_t y = 0; y < h; ++y) ASSERT_LE(raw[y * line], 4) << "row " << y;

    auto back = decode_png(*png);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_TRUE(back.pixels == *img.pixels);
}

// The sizes cover a single pixel, a one-pixel-wide tall column, a width above 65535, and the same
// 1000x1000 image on one and on three threads.
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(PngCase{1, 1, 0}, PngCase{3, 2, 1}, PngCase{1, 5000, 0},
                                           PngCase{1000, 1000, 3}, PngCase{1000, 1000, 1}, PngCase{70000, 10, 0},
                                           PngCase{4096, 600, 8}),
                         [](const ::testing::TestParamInfo<PngCase>& p) {
                             const auto& c = p.param;
                             // Builds names such as "3x2_threads1" or "1x1_threads_per_core";
                             // gtest needs distinct names, which the two 1000x1000 cases get from
                             // their thread counts.
                             return std::to_string(c.w) + "x" + std::to_string(c.h) + "_threads" +
                                    (c.threads ? std::to_string(c.threads) : std::string("_per_core"));
                         });

// The round trip must return red 255 under zero alpha, so any clearing or premultiplying of
// transparent pixels' colour fails here.
TEST(Png, TransparentPixelsKeepAlphaZero) {
    Bytes px(8 * 8 * 4, 0);
    px[0] = 255;  // red channel of a fully transparent pixel
    auto png = encode_png(8, 8, px.data());
    ASSERT_TRUE(png);
    auto back = decode_png(*png);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.pixels, px);
}

TEST(Png, RefusesEmptySizes) {
    std::uint8_t px[4] = {};
    auto r = encode_png(0, 5, px);
    ASSERT_FALSE(r);
    // rfind at position 0 checks only that the message starts with the prefix; the text after it
    // is left free.
    EXPECT_EQ(r.error().rfind("Format error encoding Png:\n", 0), 0u);
}

// Encodes one sub-rectangle twice, once read in place from the full image through a row stride and
// once from a packed copy, and expects the same chunk count, identical filtered rows and decoded
// pixels equal to the copy.
TEST(Png, RegionInPlaceEqualsTheCopiedRegion) {
    struct Case {
        std::uint32_t w, h, x0, y0, cw, ch;
        unsigned threads;
    };
    // Besides inner regions, the cases include a region covering the whole image and one dropping
    // only the first row, on one thread and on the default count.
    for (auto c : {Case{40, 30, 5, 3, 17, 11, 1}, Case{40, 30, 0, 0, 40, 30, 1}, Case{900, 700, 13, 7, 801, 650, 0},
                   Case{900, 700, 0, 1, 900, 699, 0}}) {
        auto img = sample_image(c.w, c.h, c.x0 + 1);
        Bytes cut;
        for (std::uint32_t y = 0; y < c.ch; ++y) {
            // Start of the region's row y; e.g. in the first case row 0 starts (3 * 40 + 5) * 4 =
            // 500 bytes into the image.
            const auto* row = img.data() + (std::size_t(c.y0 + y) * c.w + c.x0) * 4;
            cut.insert(cut.end(), row, row + std::size_t(c.cw) * 4);
        }
        PngOptions in_place;
        in_place.threads = c.threads;
        in_place.stride = std::size_t(c.w) * 4;
        PngOptions packed;
        packed.threads = c.threads;
        // The in-place source starts at the same offset; only the stride tells the encoder how far
        // apart its rows lie.
        auto a = encode_png(c.cw, c.ch, img.data() + (std::size_t(c.y0) * c.w + c.x0) * 4, in_place);
        auto b = encode_png(c.cw, c.ch, cut.data(), packed);
        ASSERT_TRUE(a && b);
        // The same rows filtered the same way, in the same strips. The compressed bytes are not compared:
        // on several threads the compressor may choose differently from run to run, validly.
        const auto ca = png_chunks(*a), cb = png_chunks(*b);
        EXPECT_EQ(ca.size(), cb.size()) << c.cw << "x" << c.ch;
        const Bytes fa = filtered_rows(ca);
        EXPECT_EQ(fa.size(), (std::size_t(c.cw) * 4 + 1) * c.ch);
        EXPECT_TRUE(fa == filtered_rows(cb)) << c.cw << "x" << c.ch;
        EXPECT_EQ(decode_png(*a).pixels, cut);
    }
    PngOptions narrow;
    narrow.stride = 8;  // shorter than a row of 3 pixels
    std::uint8_t px[12 * 2] = {};
    // A stride of 8 bytes is below the 3 * 4 = 12 bytes a row needs, so encoding must be refused
    // rather than read overlapping rows.
    EXPECT_FALSE(encode_png(3, 2, px, narrow));
}

// 3840 * 2160 * 4 = 33177600 fits, while (2^32 - 1)^2 * 4 is about 2^66, past a 64-bit size_t, so
// the check must report overflow instead of a wrapped size.
TEST(Png, ByteSizeCheckCatchesOverflow) {
    std::size_t n = 0;
    EXPECT_TRUE(rgba_byte_size(3840, 2160, &n));
    EXPECT_EQ(n, 3840u * 2160u * 4u);
    EXPECT_FALSE(rgba_byte_size(0xFFFFFFFFu, 0xFFFFFFFFu, &n));
}

// ----------------------------------------------------------------------------------------------- JPEG

constexpr int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The quantisation tables in natural order, read from the file's DQT segments.
std::vector<std::vector<int>> file_tables(const Bytes& jpeg) {
    // Slot 0 is the luminance table and slot 1 chrominance; .at throws on any other table id.
    std::vector<std::vector<int>> tables(2);
    for (const auto& s : jpeg_segments(jpeg)) {
        if (s.marker != 0xDB) continue;
        // Each table in a DQT segment takes 65 bytes, a precision/id byte then 64 values, and one
        // segment may hold several tables.
        for (std::size_t p = 0; p + 65 <= s.data.size(); p += 65) {
            // A high nibble of 0 means 8-bit values; 16-bit tables would not fit the 65-byte step.
            EXPECT_EQ(s.data[p] >> 4, 0) << "8-bit entries";
            int id = s.data[p] & 15;
            tables.at(id).assign(64, 0);
            // Values are stored in zigzag order; zigzag[k] gives the natural position of the k-th
            // stored value.
            for (int k = 0; k < 64; ++k) tables[id][zigzag[k]] = s.data[p + 1 + k];
        }
    }
    return tables;
}

// Records a failure but returns empty bytes when encoding fails, so callers go on and fail on
// their own checks.
Bytes jpeg_of(std::uint32_t w, std::uint32_t h, const Bytes& px, std::uint8_t q) {
    auto r = encode_jpeg(w, h, px.data(), q);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Bytes{};
}

// For each quality, the first luminance and last chrominance values read back from the file are
// checked, and the whole luminance table must equal jpeg_quant_table for that quality.
TEST(Jpeg, QuantisationTablesFollowQuality) {
    auto img = sample_image(16, 16);
    const std::vector<int> annex_k_luma_row0 = {16, 11, 10, 16, 24, 40, 51, 61};
    struct Case {
        std::uint8_t q;
        int luma0, chroma_last;
    };
    // q 5 clamps to 10; 255 clamps to 100.
    for (auto c :
         {Case{5, 80, 255}, Case{10, 80, 255}, Case{50, 16, 99}, Case{90, 3, 20}, Case{100, 1, 1}, Case{255, 1, 1}}) {
        SCOPED_TRACE(int(c.q));
        auto tables = file_tables(jpeg_of(16, 16, *img.pixels, c.q));
        ASSERT_EQ(tables[0].size(), 64u);
        ASSERT_EQ(tables[1].size(), 64u);
        EXPECT_EQ(tables[0][0], c.luma0);
        EXPECT_EQ(tables[1][63], c.chroma_last);
        // At quality 50 the first luminance row equals the base table of Annex K.
        if (c.q == 50) {
            EXPECT_EQ(std::vector<int>(tables[0].begin(), tables[0].begin() + 8), annex_k_luma_row0);
        }
        // At 100 and above every entry of both tables is 1.
        if (c.q >= 100) {
            for (int t = 0; t < 2; ++t) EXPECT_EQ(*std::max_element(tables[t].begin(), tables[t].end()), 1);
        }
        auto ours = jpeg_quant_table(0, c.q);
        EXPECT_EQ(std::vector<int>(ours.begin(), ours.end()), tables[0]);
    }
    // Every chrominance 99 becomes 255 at the lowest quality.
    auto chroma50 = file_tables(jpeg_of(16, 16, *img.pixels, 50))[1];
    auto chroma10 = file_tables(jpeg_of(16, 16, *img.pixels, 10))[1];
    // 51 of the 64 chrominance entries are 99 at quality 50, so the loop below checks many
    // positions.
    ASSERT_EQ(std::count(chroma50.begin(), chroma50.end(), 99), 51);
    for (int i = 0; i < 64; ++i)
        if (chroma50[i] == 99) {
            EXPECT_EQ(chroma10[i], 255) << i;
        }
}

// Out-of-range qualities must give files byte-identical to the clamped ones, which also needs the
// encoder to be deterministic for a given input.
TEST(Jpeg, ClampedQualitiesGiveIdenticalFiles) {
    auto img = sample_image(40, 30);
    auto q10 = jpeg_of(40, 30, *img.pixels, 10);
    EXPECT_EQ(jpeg_of(40, 30, *img.pixels, 0), q10);
    EXPECT_EQ(jpeg_of(40, 30, *img.pixels, 5), q10);
    auto q100 = jpeg_of(40, 30, *img.pixels, 100);
    EXPECT_EQ(jpeg_of(40, 30, *img.pixels, 101), q100);
    EXPECT_EQ(jpeg_of(40, 30, *img.pixels, 255), q100);
    // Guards against both ends clamping to the same quality.
    EXPECT_NE(q10, q100);
}

// The markers must start with SOI then APP0, end with EOI, hold only DQT, SOF0, DHT and SOS in
// between, and include exactly one frame header and one scan.
TEST(Jpeg, SegmentsAreBaselineJfifWithStandardHuffmanTables) {
    auto img = sample_image(33, 17);
    auto segs = jpeg_segments(jpeg_of(33, 17, *img.pixels, 90));
    std::vector<int> markers;
    for (const auto& s : segs) markers.push_back(s.marker);
    std::multiset<int> kinds(markers.begin(), markers.end());
    EXPECT_EQ(markers.front(), 0xD8);
    EXPECT_EQ(markers[1], 0xE0);  // JFIF right after SOI
    EXPECT_EQ(markers.back(), 0xD9);
    for (int m : markers)
        EXPECT_TRUE(m == 0xD8 || m == 0xE0 || m == 0xDB || m == 0xC0 || m == 0xC4 || m == 0xDA || m == 0xD9)
            << std::hex << m;
    EXPECT_EQ(kinds.count(0xC0), 1u);
    EXPECT_EQ(kinds.count(0xDA), 1u);

    for (const auto& s : segs) {
        if (s.marker == 0xE0) {
            const Bytes jfif = {'J', 'F', 'I', 'F', 0};
            ASSERT_GE(s.data.size(), 14u);
            EXPECT_TRUE(std::equal(jfif.begin(), jfif.end(), s.data.begin()));
            EXPECT_EQ(s.data[7], 0);                       // density unit
            EXPECT_EQ((s.data[8] << 8 | s.data[9]), 1);    // X density
            EXPECT_EQ((s.data[10] << 8 | s.data[11]), 1);  // Y density
            EXPECT_EQ(s.data[12], 0);                      // no thumbnail
            EXPECT_EQ(s.data[13], 0);
        }
        if (s.marker == 0xC0) {
            // The frame header body: 8-bit precision, the 17x33 size in big-endian order, and
            // three components, each sampled 1x1.
            const Bytes sof = {8, 0, 17, 0, 33, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
            EXPECT_EQ(s.data, sof);
        }
        if (s.marker == 0xDA) {
            // The scan header names all three components and the full spectral range 0 to 63 with
            // no successive approximation, as a baseline scan has.
            const Bytes sos = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
            EXPECT_EQ(s.data, sos);
        }
    }
    // The luminance DC and AC tables of Annex K.3.
    Bytes dht;
    // Joining the DHT bodies lets the search find each table whether it has a segment to itself or
    // shares one.
    for (const auto& s : segs)
        if (s.marker == 0xC4) dht.insert(dht.end(), s.data.begin(), s.data.end());
    const Bytes dc_luma = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Bytes ac_luma_counts = {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D, 0x01, 0x02, 0x03};
    EXPECT_NE(std::search(dht.begin(), dht.end(), dc_luma.begin(), dc_luma.end()), dht.end());
    EXPECT_NE(std::search(dht.begin(), dht.end(), ac_luma_counts.begin(), ac_luma_counts.end()), dht.end());
}

// Alpha 0 gives white whatever the colour and alpha 255 keeps the colour; at alpha 128 each
// channel lands between its value and 255, e.g. 0 becomes 127 and 200 becomes 227.
TEST(Jpeg, FlatteningExamples) {
    struct Case {
        std::uint8_t in[4];
        std::uint8_t out[3];
    };
    for (auto c : {Case{{200, 100, 0, 128}, {227, 177, 127}}, Case{{255, 0, 0, 128}, {255, 127, 127}},
                   Case{{12, 34, 56, 0}, {255, 255, 255}}, Case{{12, 34, 56, 255}, {12, 34, 56}}}) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(flatten_channel(c.in[k], c.in[3]), c.out[k]);
    }
}

TEST(Jpeg, DecodesFlattenedOntoWhite) {
    // Left half fully transparent, right half half-transparent red.
    const std::uint32_t w = 32, h = 16;
    Bytes px(w * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(y * w + x) * 4];
            if (x < 16) {
                p[0] = 0;
                p[1] = 0;
                p[2] = 0;
                p[3] = 0;
            } else {
                p[0] = 255;
                p[1] = 0;
                p[2] = 0;
                p[3] = 128;
            }
        }
    // Quality 100 keeps the quantisation error small enough for the tolerances below.
    auto back = decode_jpeg(jpeg_of(w, h, px, 100));
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.width, w);
    // The decoded pixels are three bytes each, RGB, so no alpha remains after flattening.
    auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int(back.pixels[(y * w + x) * 3 + c]); };
    // Away from the block edge between the halves, within the colour conversion's rounding.
    EXPECT_NEAR(at(3, 8, 0), 255, 2);
    EXPECT_NEAR(at(3, 8, 1), 255, 2);
    EXPECT_NEAR(at(3, 8, 2), 255, 2);
    // The right half should read 255, 127, 127, the result flatten_channel gives for (255, 0, 0,
    // 128) above.
    EXPECT_NEAR(at(28, 8, 0), 255, 3);
    EXPECT_NEAR(at(28, 8, 1), 127, 3);
    EXPECT_NEAR(at(28, 8, 2), 127, 3);
}

TEST(Jpeg, SizeLimits) {
    std::uint8_t px[4] = {};
    const std::string prefix = "Format error encoding Jpeg:\n";
    // A zero width breaks the lower bound; the message repeats both sizes as given.
    auto zero = encode_jpeg(0, 5, px, 90);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), prefix +
                                "Invalid image size (0 x 5) to encode as JPEG: width and height must be >= 1 "
                                "and <= 65535");
    // 70000 is above 65535, the largest size a JPEG frame header can store.
    auto wide = encode_jpeg(70000, 10, px, 90);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), prefix +
                                "Invalid image size (70000 x 10) to encode as JPEG: width and height must be "
                                ">= 1 and <= 65535");
    // The codec's own limit lies just below the format's: its text comes back, nothing crashes.
    Bytes row(65510 * 4, 255);
    // 65510 passes the format check but the codec fails; only the prefix is pinned, since the rest
    // is the codec's text.
    auto codec_limit = encode_jpeg(65510, 1, row.data(), 90);
    ASSERT_FALSE(codec_limit);
    EXPECT_EQ(codec_limit.error().rfind(prefix, 0), 0u);
}

// ------------------------------------------------------------------------------------------------ BMP

TEST(Bmp, HeaderAndBottomUpBgra) {
    const Bytes px = {1, 2,  3,  4, 5,  6,  7,  8,    // top row
                      9, 10, 11, 0, 13, 14, 15, 16};  // bottom row, one transparent pixel
    auto bmp = encode_bmp(2, 2, px.data());
    ASSERT_TRUE(bmp);
    const Bytes& b = *bmp;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
    };
    auto u16 = [&](std::size_t at) { return b[at] | b[at + 1] << 8; };
    // 138 header bytes plus 2 * 2 pixels * 4 bytes gives 154, the file size u32(2) must repeat;
    // u32(10) is the pixel offset 138 and u32(14) the 124-byte info header.
    ASSERT_EQ(b.size(), 138u + 16u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(2), 154u);
    EXPECT_EQ(u32(10), 138u);
    EXPECT_EQ(u32(14), 124u);
    // Width 2 and a positive height 2; a positive height means rows are stored bottom-up.
    EXPECT_EQ(u32(18), 2u);
    EXPECT_EQ(u32(22), 2u);
    // One plane, 32 bits per pixel and compression 3 (bit fields), whose channel masks follow.
    EXPECT_EQ(u16(26), 1);
    EXPECT_EQ(u16(28), 32);
    EXPECT_EQ(u32(30), 3u);
    EXPECT_EQ(u32(54), 0x00FF0000u);
    EXPECT_EQ(u32(58), 0x0000FF00u);
    EXPECT_EQ(u32(62), 0x000000FFu);
    EXPECT_EQ(u32(66), 0xFF000000u);
    EXPECT_EQ(u32(70), 0x73524742u);
    EXPECT_EQ(u32(122), 4u);
    // The bottom row comes first and each pixel has red and blue swapped; e.g. the transparent {9,
    // 10, 11, 0} becomes {11, 10, 9, 0} with its alpha kept.
    const Bytes pixels(b.begin() + 138, b.end());
    const Bytes expected = {11, 10, 9, 0, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8};
    EXPECT_EQ(pixels, expected);
}

}  // namespace
}  // namespace bx
