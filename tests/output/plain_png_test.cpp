// The fast plain-PNG decoder against spng: the same pixels for every file it decodes (read from memory or
// a file, in any chunking and with every filter), everything else left to spng, and through the codecs'
// decode_png the same answer as spng's alone, damaged files' errors included.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/plain_png.h"
#include "output/decoders.h"
#include "output/encoders.h"
#include "support/image_helpers.h"
#include "support/libpng_writer.h"
#include "support/spng_reference.h"

namespace bx {
namespace {

using namespace bx::testing;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The bytes in an unnamed temporary file, read from its start.
File file_of(const Bytes& bytes) {
    File f(std::tmpfile());
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f.get());
        std::rewind(f.get());
    }
    return f;
}

struct Plain {
    PlainPng outcome = PlainPng::other;
    std::uint32_t width = 0, height = 0;
    Bytes rgba;
    std::vector<std::uint32_t> told;
};

Plain plain(PngBytes& bytes, bool opaque = false) {
    Plain p;
    PlainPngTarget target;
    target.opaque = opaque;
    target.begin = [&](std::uint32_t w, std::uint32_t h) {
        p.width = w, p.height = h;
        p.rgba.assign(std::size_t(w) * h * 4, 0xcd);
        return p.rgba.data();
    };
    target.rows = [&](std::uint32_t rows) { p.told.push_back(rows); };
    p.outcome = decode_plain_png(bytes, target);
    return p;
}

Plain plain_in_memory(const Bytes& png, bool opaque = false) {
    PngBytesInMemory bytes(png);
    return plain(bytes, opaque);
}

Plain plain_from_file(const Bytes& png) {
    File f = file_of(png);
    PngBytesFromFile bytes(f.get());
    return plain(bytes);
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

// A chunk as it is written: length, type, data, CRC.
Bytes chunk_bytes(const std::string& type, const Bytes& data) {
    Bytes out(4);
    put_be32(out.data(), std::uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    Bytes crc(4);
    put_be32(crc.data(), std::uint32_t(crc32(crc32(0, nullptr, 0), out.data() + 4, uInt(data.size() + 4))));
    out.insert(out.end(), crc.begin(), crc.end());
    return out;
}

// Where each chunk starts in a file.
std::vector<std::size_t> chunk_offsets(const Bytes& png) {
    std::vector<std::size_t> at;
    for (std::size_t p = 8; p + 12 <= png.size(); p += 12 + be32(&png[p])) at.push_back(p);
    return at;
}
std::string type_at(const Bytes& png, std::size_t at) {
    return std::string(png.begin() + at + 4, png.begin() + at + 8);
}

// The file with a chunk put before its first chunk of type `before`.
Bytes with_chunk(const Bytes& png, const std::string& type, const Bytes& data, const std::string& before = "IDAT") {
    for (std::size_t at : chunk_offsets(png))
        if (type_at(png, at) == before) {
            Bytes out(png.begin(), png.begin() + std::ptrdiff_t(at));
            const Bytes chunk = chunk_bytes(type, data);
            out.insert(out.end(), chunk.begin(), chunk.end());
            out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.end());
            return out;
        }
    return {};
}

// The header's field at `offset` (8: bit depth, 9: colour type, 12: interlace) changed, its CRC made good.
Bytes with_header_field(Bytes png, std::size_t offset, std::uint8_t value) {
    png[16 + offset] = value;
    put_be32(&png[29], std::uint32_t(crc32(crc32(0, nullptr, 0), &png[12], 17)));
    return png;
}

Bytes samples_of(const PixelImage& image, int channels) {
    if (channels == 4) return *image.pixels;
    Bytes rgb;
    for (std::size_t i = 0; i < image.pixels->size(); i += 4)
        rgb.insert(rgb.end(), image.pixels->begin() + std::ptrdiff_t(i), image.pixels->begin() + std::ptrdiff_t(i) + 3);
    return rgb;
}

Bytes rgba_of(const Bytes& samples, int channels, bool opaque) {
    Bytes rgba;
    for (std::size_t i = 0; i < samples.size(); i += std::size_t(channels)) {
        rgba.insert(rgba.end(), samples.begin() + std::ptrdiff_t(i), samples.begin() + std::ptrdiff_t(i) + 3);
        rgba.push_back(channels == 4 && !opaque ? samples[i + 3] : 255);
    }
    return rgba;
}

// decode_png on the file and decode_png_bytes give what spng alone gives: the same pixels or error.
void expect_as_spng(const Bytes& png, const std::string& name) {
    const SpngDecoded want = spng_reference(png);
    File f = file_of(png);
    auto from_file = decode_png(f.get());
    auto from_memory = decode_png_bytes(png);
    for (auto* got : {&from_file, &from_memory}) {
        ASSERT_EQ(got->ok(), want.ok) << name << ": " << (got->ok() ? want.error : got->error());
        if (want.ok) {
            EXPECT_EQ(got->value().width, want.width) << name;
            EXPECT_TRUE(*got->value().pixels == want.rgba) << name;
        } else {
            EXPECT_EQ(got->error(), want.error) << name;
        }
    }
}

// Every filter alone and all of them, RGB and RGBA, odd sizes, IDAT chunks of libpng's size and tiny ones.
TEST(PlainPng, DecodesWhatSpngDecodesInEveryFilterAndChunking) {
    struct Size {
        std::uint32_t w, h;
    };
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                           PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
    for (const Size s : {Size{1, 1}, Size{7, 53}, Size{61, 9}, Size{257, 33}})
        for (int channels : {3, 4})
            for (int filter : filters)
                for (std::size_t chunk : {std::size_t(0), std::size_t(16)}) {
                    const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + " channels " +
                                             std::to_string(channels) + " filter " + std::to_string(filter) +
                                             " chunk " + std::to_string(chunk);
                    const Bytes samples = samples_of(sample_image(s.w, s.h, s.w + s.h), channels);
                    const Bytes png = libpng_png(s.w, s.h, channels, filter, samples, PNG_INTERLACE_NONE, chunk);
                    const SpngDecoded want = spng_reference(png);
                    ASSERT_TRUE(want.ok) << name << ": " << want.error;
                    ASSERT_EQ(want.rgba, rgba_of(samples, channels, false)) << name;
                    for (const Plain& got : {plain_in_memory(png), plain_from_file(png)}) {
                        ASSERT_EQ(got.outcome, PlainPng::decoded) << name;
                        EXPECT_EQ(got.width, s.w) << name;
                        EXPECT_EQ(got.height, s.h) << name;
                        EXPECT_TRUE(got.rgba == want.rgba) << name;
                    }
                    // The screen's picture: alpha made opaque, colours kept.
                    EXPECT_EQ(plain_in_memory(png, true).rgba, rgba_of(samples, channels, true)) << name;
                    expect_as_spng(png, name);
                }
}

// The program's own encoder: strips compressed on several threads, each an IDAT chunk.
TEST(PlainPng, DecodesTheProgramsOwnFiles) {
    for (unsigned threads : {1u, 4u}) {
        const PixelImage image = sample_image(1000, 301, threads);
        auto png = encode_png(image.width, image.height, image.data(), {.threads = threads});
        ASSERT_TRUE(png.ok()) << png.error();
        const Bytes bytes(png->begin(), png->end());
        const Plain got = plain_in_memory(bytes);
        ASSERT_EQ(got.outcome, PlainPng::decoded) << threads;
        EXPECT_TRUE(got.rgba == *image.pixels) << threads;
        expect_as_spng(bytes, "threads " + std::to_string(threads));
    }
}

// Rows are told as spng's path tells them: every 16, each one final when told, the rest at the end.
TEST(PlainPng, TellsRowsAsSpngsPathDoes) {
    for (int channels : {3, 4}) {
        const Bytes samples = samples_of(sample_image(9, 53), channels);
        const Bytes png = libpng_png(9, 53, channels, PNG_ALL_FILTERS, samples, PNG_INTERLACE_NONE, 16);
        const Bytes want = rgba_of(samples, channels, false);
        File f = file_of(png);
        std::vector<std::uint32_t> told;
        const std::uint8_t* buffer = nullptr;
        int begun = 0;
        const PngProgress progress{
            .begun =
                [&](const PixelImage& image) {
                    ++begun;
                    buffer = image.data();
                },
            .rows =
                [&](std::uint32_t rows) {
                    EXPECT_TRUE(std::equal(buffer, buffer + std::size_t(rows) * 9 * 4, want.begin())) << rows;
                    told.push_back(rows);
                },
        };
        auto image = decode_png(f.get(), max_decoded_bytes, &progress);
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_EQ(begun, 1);
        EXPECT_EQ(image->data(), buffer);
        EXPECT_EQ(*image->pixels, want);
        EXPECT_EQ(told, (std::vector<std::uint32_t>{16, 32, 48})) << channels;
    }
}

// What this does not decode is left to spng untouched: nothing begun, and spng's answer in the end.
TEST(PlainPng, LeavesEverythingElseToSpng) {
    const Bytes rgb = samples_of(sample_image(13, 11), 3);
    const Bytes base = libpng_png(13, 11, 3, PNG_ALL_FILTERS, rgb);
    const Bytes rgba = libpng_png(13, 11, 4, PNG_ALL_FILTERS, samples_of(sample_image(13, 11), 4));
    // tRNS keying the first pixel's colour out: spng makes that pixel transparent.
    const Bytes key = {0, rgb[0], 0, rgb[1], 0, rgb[2]};
    struct Case {
        const char* name;
        Bytes png;
    };
    const Case cases[] = {
        {"tRNS", with_chunk(base, "tRNS", key)},
        {"suggested palette", with_chunk(base, "PLTE", {1, 2, 3, 4, 5, 6})},
        {"interlaced",
         libpng_png(13, 11, 4, PNG_ALL_FILTERS, samples_of(sample_image(13, 11), 4), PNG_INTERLACE_ADAM7)},
        {"16-bit", with_header_field(rgba, 8, 16)},
        {"grey", with_header_field(base, 9, 0)},
        {"palette", with_header_field(base, 9, 3)},
        {"unknown critical chunk", with_chunk(base, "ABCD", {1, 2, 3})},
        {"ancillary chunk over a MiB", with_chunk(base, "zzZz", Bytes((1u << 20) + 1, 7))},
        {"not a PNG", Bytes(base.begin() + 1, base.end())},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.png.empty()) << c.name;
        const Plain got = plain_in_memory(c.png);
        EXPECT_EQ(got.outcome, PlainPng::other) << c.name;
        EXPECT_TRUE(got.rgba.empty()) << c.name << ": nothing begun";
        expect_as_spng(c.png, c.name);
    }
    const SpngDecoded keyed = spng_reference(cases[0].png);
    ASSERT_TRUE(keyed.ok);
    EXPECT_EQ(keyed.rgba[3], 0) << "the keyed colour is transparent";
    // Ancillary chunks of a plain file are passed over, before the pixels and after them.
    const Bytes noted = with_chunk(with_chunk(base, "tEXt", {'a', 0, 'b'}), "zzZz", {1}, "IEND");
    EXPECT_EQ(plain_in_memory(noted).outcome, PlainPng::decoded);
    EXPECT_EQ(plain_in_memory(noted).rgba, rgba_of(rgb, 3, false));
}

// A damaged file is never decoded here; through decode_png it gets spng's own answer (its error, or its
// pixels where spng lets the fault pass: a file cut in its end chunk's CRC), its rows begun once at most
// (spng fills the buffer the fast decoder began).
TEST(PlainPng, DamagedFilesFailWithSpngsError) {
    const Bytes samples = samples_of(sample_image(61, 40), 4);
    const Bytes png = libpng_png(61, 40, 4, PNG_ALL_FILTERS, samples, PNG_INTERLACE_NONE, 64);
    const auto at = chunk_offsets(png);
    std::vector<std::size_t> idats;
    for (std::size_t a : at)
        if (type_at(png, a) == "IDAT") idats.push_back(a);
    ASSERT_GT(idats.size(), 3u);
    const std::size_t middle = idats[idats.size() / 2], iend = at.back();
    const auto flipped = [&](std::size_t offset) {
        Bytes b = png;
        b[offset] ^= 0x10;
        return b;
    };
    const auto cut = [&](std::size_t size) { return Bytes(png.begin(), png.begin() + std::ptrdiff_t(size)); };
    // A byte of the compressed data changed and its chunk's CRC made good: only the stream is wrong.
    Bytes bad_stream = flipped(middle + 8 + 5);
    put_be32(&bad_stream[middle + 8 + be32(&png[middle])],
             std::uint32_t(crc32(crc32(0, nullptr, 0), &bad_stream[middle + 4], uInt(be32(&png[middle]) + 4))));
    Bytes bad_checksum = png;  // the Adler-32 at the stream's end
    const std::size_t last = idats.back(), last_end = last + 8 + be32(&png[last]);
    bad_checksum[last_end - 1] ^= 1;
    put_be32(&bad_checksum[last_end],
             std::uint32_t(crc32(crc32(0, nullptr, 0), &bad_checksum[last + 4], uInt(be32(&png[last]) + 4))));
    Bytes bad_end_length = png;
    put_be32(&bad_end_length[iend], 0xffffff11u);
    struct Case {
        const char* name;
        Bytes png;
        bool begins;  // far enough that the fast decoder begins the rows
    };
    const Case cases[] = {
        {"cut after the header", cut(33), false},
        {"cut in the pixels", cut(middle + 20), true},
        {"cut before the end chunk", cut(iend), true},
        {"cut in the end chunk's CRC", cut(png.size() - 2), true},
        {"bad CRC in a pixel chunk", flipped(middle + 8 + be32(&png[middle])), true},
        {"bad CRC in the end chunk", flipped(png.size() - 1), true},
        {"bad CRC in the header", flipped(32), false},
        {"bad compressed data", bad_stream, true},
        {"bad stream checksum", bad_checksum, true},
        {"end chunk of a bad length", bad_end_length, true},
    };
    for (const Case& c : cases) {
        const Plain got = plain_in_memory(c.png);
        EXPECT_NE(got.outcome, PlainPng::decoded) << c.name;
        EXPECT_EQ(got.outcome == PlainPng::damaged, c.begins) << c.name;
        expect_as_spng(c.png, c.name);
        File f = file_of(c.png);
        int begun = 0;
        std::vector<std::uint32_t> told;
        const PngProgress progress{.begun = [&](const PixelImage&) { ++begun; },
                                   .rows = [&](std::uint32_t rows) { told.push_back(rows); }};
        auto image = decode_png(f.get(), max_decoded_bytes, &progress);
        EXPECT_EQ(image.ok(), spng_reference(c.png).ok) << c.name;
        EXPECT_LE(begun, 1) << c.name;
        // Told rows only grow, whichever decoder told them.
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end(), std::less_equal<>())) << c.name;
        if (image.ok()) {
            EXPECT_EQ(told, (std::vector<std::uint32_t>{16, 32})) << c.name;
        }
    }
}

// Refused by the caller's size check: the same refusal as spng's path, nothing decoded.
TEST(PlainPng, TheSizeLimitHoldsBeforeAnyRow) {
    const Bytes png = libpng_png(20, 10, 4, PNG_ALL_FILTERS, samples_of(sample_image(20, 10), 4));
    auto refused = decode_png_bytes(png, 20 * 10 * 4 - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), check_decoded_size(20, 10, 20 * 10 * 4 - 1).error());
    EXPECT_TRUE(decode_png_bytes(png, 20 * 10 * 4).ok());
    PngBytesInMemory bytes(png);
    PlainPngTarget target;
    target.begin = [](std::uint32_t, std::uint32_t) -> std::uint8_t* { return nullptr; };
    EXPECT_EQ(decode_plain_png(bytes, target), PlainPng::refused);
}

}  // namespace
}  // namespace bx
