// Decoding image files: each format's fixture to exact RGBA, the choice of decoder by extension, and
// truncated or lying files that must fail with a text (never crash, never allocate what a header claims).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "editor/decode.h"
#include "editor/fixture_pixels.h"
#include "output/encoders.h"
#include "support/libpng_writer.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::fixture_pixel;

// Directory of the fixture files, taken from the BX_EDITOR_FIXTURES macro. Every fixture path
// below is built as this directory, a slash and the file's name.
const std::string fixtures = BX_EDITOR_FIXTURES;

// Reads a whole file as raw bytes in binary mode. A file that cannot be opened gives an empty
// vector, so the checks that follow fail instead of this helper.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Makes a new, uniquely named directory under the system temp directory and deletes it with its
// contents on destruction. Files written by a test are therefore removed even when a fatal
// assertion returns early.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "bx-decode-XXXXXX").string();
        // mkdtemp replaces the trailing six X characters in place, which is why the string's own
        // writable buffer is passed; the returned pointer is the finished name.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // The ofstream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before the returned path is decoded. Writing a name again truncates it,
    // which the truncation test relies on when it reuses names.
    std::string write(const std::string& name, const Bytes& data) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Pixels are tightly packed RGBA, row by row, with no row padding. For x = 2, y = 1 in a 5-wide
// image the offset is (1 × 5 + 2) × 4 = 28. The size_t cast widens y before the multiply.
std::array<std::uint8_t, 4> at(const PixelImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.data() + (std::size_t(y) * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Uses non-fatal EXPECTs because gtest's fatal ASSERTs only work in functions returning void. On
// failure it returns an empty image, so the caller's ASSERT on the width stops the test. It also
// checks that the pixel buffer holds exactly byte_size() bytes.
PixelImage decode_fixture(const std::string& name) {
    auto img = decode_image_file(fixtures + "/" + name);
    // error() is called only when decoding failed.
    EXPECT_TRUE(img.ok()) << name << ": " << (img ? "" : img.error());
    if (!img) return {};
    EXPECT_EQ(img->pixels->size(), img->byte_size());
    return *img;
}

TEST(Decode, PngRgbaIsExact) {
    auto img = decode_fixture("rgba.png");
    ASSERT_EQ(img.width, 5u);
    ASSERT_EQ(img.height, 3u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(img, x, y), fixture_pixel(x, y)) << x << "," << y;
}

// The expected grey is channel 0 of the fixture pixel, copied into R, G and B with alpha 255.
// Reducing 16 bits to 8 must land exactly on that value.
TEST(Decode, Png16BitGreyBecomes8BitRgbaOpaque) {
    auto img = decode_fixture("gray16.png");
    ASSERT_EQ(img.width, 5u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t v = fixture_pixel(x, y)[0];
            EXPECT_EQ(at(img, x, y), (std::array<std::uint8_t, 4>{v, v, v, 255})) << x << "," << y;
        }
}

TEST(Decode, PngPaletteKeepsItsTransparency) {
    auto img = decode_fixture("palette.png");
    // Pixel (x, y) uses entry (x + y) % 3; for example (4, 1) gives 5 % 3 = 2, which is {70, 80,
    // 90, 255}. Entry 0 keeps its colour bytes even though its alpha is 0.
    const std::array<std::array<std::uint8_t, 4>, 3> palette{{{10, 20, 30, 0}, {40, 50, 60, 128}, {70, 80, 90, 255}}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(img, x, y), palette[(x + y) % 3]) << x << "," << y;
}

// JPEG is lossy, so values get a tolerance of 3. Each 8 × 8 block of the 16 × 16 image stands for
// one fixture pixel; for example (9, 3) is compared with fixture_pixel(1, 0).
TEST(Decode, JpegGreyHasEqualChannelsAndOpaqueAlpha) {
    auto img = decode_fixture("gray.jpg");
    ASSERT_EQ(img.width, 16u);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            auto p = at(img, x, y);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
            EXPECT_EQ(p[3], 255);
            EXPECT_NEAR(p[0], fixture_pixel(int(x) / 8, int(y) / 8)[0], 3);
        }
}

TEST(Decode, JpegColourIsCloseToItsSource) {
    auto img = decode_fixture("rgb.jpg");
    ASSERT_EQ(img.width, 16u);
    // Samples at 3 and 12 sit inside the four 8 × 8 blocks, away from the block edges. The colour
    // tolerance is 12, looser than for grey.
    for (std::uint32_t y : {3u, 12u})
        for (std::uint32_t x : {3u, 12u}) {
            auto p = at(img, x, y);
            auto want = fixture_pixel(int(x) / 8, int(y) / 8);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 12) << x << "," << y << " channel " << c;
            EXPECT_EQ(p[3], 255);
        }
}

TEST(Decode, JpegProgressiveIsCloseToItsSource) {
    auto img = decode_fixture("progressive.jpg");
    ASSERT_EQ(img.width, 256u);
    ASSERT_EQ(img.height, 256u);
    // The 256 × 256 image holds 32 × 32 blocks. The samples cover first, middle and last blocks;
    // for example x = 250, y = 252 maps to fixture_pixel(31, 31).
    for (std::uint32_t y : {3u, 100u, 252u})
        for (std::uint32_t x : {4u, 131u, 250u}) {
            auto p = at(img, x, y);
            auto want = fixture_pixel(int(x) / 8, int(y) / 8);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 3) << x << "," << y << " channel " << c;
            EXPECT_EQ(p[3], 255);
        }
}

TEST(Decode, JpegCmykBecomesRgb) {
    auto img = decode_fixture("cmyk.jpg");
    ASSERT_EQ(img.width, 16u);
    // The left half of the CMYK fixture must come out red and the right half mid-grey. The
    // tolerance of 3 also applies to alpha.
    const std::array<std::uint8_t, 4> red{255, 0, 0, 255}, grey{127, 127, 127, 255};
    for (std::uint32_t y : {2u, 13u}) {
        auto left = at(img, 2, y), right = at(img, 13, y);
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(left[c], red[c], 3) << "channel " << c;
            EXPECT_NEAR(right[c], grey[c], 3) << "channel " << c;
        }
    }
}

TEST(Decode, GifFirstFrameOnATransparentScreen) {
    auto img = decode_fixture("anim.gif");
    ASSERT_EQ(img.width, 6u);
    ASSERT_EQ(img.height, 4u);
    // The logical screen is 6 × 4 and the first frame covers x 1 to 4, y 1 to 2. Inside it the
    // colour is (x − 1 + y − 1) % 4, so (4, 1) gives index 3, fully clear, and (4, 2) gives index
    // 0, red. Everything outside the frame is clear.
    const std::array<std::array<std::uint8_t, 4>, 4> colours{
        {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}}};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 2;
            auto want = inside ? colours[(x - 1 + y - 1) % 4] : std::array<std::uint8_t, 4>{0, 0, 0, 0};
            EXPECT_EQ(at(img, x, y), want) << x << "," << y;
        }
}

TEST(Decode, BmpIsExactAndOpaque) {
    auto img = decode_fixture("rgb.bmp");
    ASSERT_EQ(img.width, 5u);
    ASSERT_EQ(img.height, 3u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            auto want = fixture_pixel(x, y);
            // The BMP carries no alpha, so only the colour bytes come from the fixture and alpha
            // is expected opaque.
            want[3] = 255;
            EXPECT_EQ(at(img, x, y), want) << x << "," << y;
        }
}

TEST(Decode, WebpStillAndFirstAnimationFrameAreExact) {
    // For the animated file only the first frame is compared, and it must match the still exactly.
    for (const char* name : {"rgba.webp", "anim.webp"}) {
        auto img = decode_fixture(name);
        ASSERT_EQ(img.width, 5u) << name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(at(img, x, y), fixture_pixel(x, y)) << name << " " << x << "," << y;
    }
}

// The same PNG bytes decode under an upper-case extension. Under a .jpg name they go to the JPEG
// decoder, which fails; the check only tests that the error starts with the JPEG format prefix.
TEST(Decode, DecoderFollowsTheExtensionInAnyCaseAndNeverTheContent) {
    TempDir dir;
    const Bytes png = read_bytes(fixtures + "/rgba.png");
    auto upper = decode_image_file(dir.write("PHOTO.PNG", png));
    ASSERT_TRUE(upper.ok()) << upper.error();
    EXPECT_EQ(upper->width, 5u);

    auto as_jpeg = decode_image_file(dir.write("photo.jpg", png));
    ASSERT_FALSE(as_jpeg.ok());
    // rfind with a start position of 0 returns 0 exactly when the error starts with the prefix.
    EXPECT_EQ(as_jpeg.error().rfind("Format error decoding Jpeg: ", 0), 0u) << as_jpeg.error();
}

TEST(Decode, NamesWithoutAUsableExtension) {
    TempDir dir;
    const Bytes png = read_bytes(fixtures + "/rgba.png");
    // A name with no dot, a name that is only ".png" and a name ending in a dot all count as
    // having no extension. A present but unknown extension gets a separate message that quotes it.
    struct Case {
        std::string name, error;
    } cases[] = {
        {"photo", "The image format could not be determined"},
        {".png", "The image format could not be determined"},
        {"photo.", "The image format could not be determined"},
        {"photo.xyz", "The file extension `.xyz` was not recognized as an image format"},
        {"photo.tiff", "The file extension `.tiff` was not recognized as an image format"},
    };
    for (const auto& c : cases) {
        auto r = decode_image_file(dir.write(c.name, png));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // The file is opened before its name is judged.
    auto missing = decode_image_file(dir.path() + "/missing.xyz");
    ASSERT_FALSE(missing.ok());
    // The expected text is the OS's own message with its error number. It is not the
    // unknown-extension message that the .xyz name would otherwise cause.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(Decode, TruncatedFilesFailCleanly) {
    TempDir dir;
    for (const char* name :
         {"rgba.png", "palette.png", "rgb.jpg", "gray.jpg", "anim.gif", "rgb.bmp", "rgba.webp", "anim.webp"}) {
        const Bytes whole = read_bytes(fixtures + "/" + name);
        // Each file is cut to 0 bytes, 10 bytes, half, and all but its last 16 bytes. Every cut
        // must produce an error result.
        std::vector<std::size_t> keeps{0, 10, whole.size() / 2};
        // The GIF's first frame is complete before its last 16 bytes; only that frame is read.
        if (std::string(name) != "anim.gif") keeps.push_back(whole.size() - 16);
        for (std::size_t keep : keeps) {
            // The cast turns the size into the iterator's signed difference type.
            Bytes cut(whole.begin(), whole.begin() + static_cast<long>(keep));
            auto r = decode_image_file(dir.write(name, cut));
            EXPECT_FALSE(r.ok()) << name << " cut to " << keep;
        }
    }
}

// decode_png_bytes must give the same width, height and pixels as decoding the fixture file.
TEST(Decode, PngBytesInMemoryDecodeAsTheFileDoes) {
    for (const char* name : {"rgba.png", "gray16.png", "palette.png"}) {
        const Bytes whole = read_bytes(fixtures + "/" + name);
        auto from_memory = decode_png_bytes(whole);
        ASSERT_TRUE(from_memory.ok()) << name << ": " << from_memory.error();
        const PixelImage from_file = decode_fixture(name);
        EXPECT_EQ(from_memory->width, from_file.width) << name;
        EXPECT_EQ(from_memory->height, from_file.height) << name;
        EXPECT_EQ(*from_memory->pixels, *from_file.pixels) << name;
        // std::span(...).first(n) is a view of all but the last 16 bytes, so nothing is copied.
        EXPECT_FALSE(decode_png_bytes(std::span(whole).first(whole.size() - 16)).ok()) << name << " cut short";
    }
    const Bytes rgba = read_bytes(fixtures + "/rgba.png");
    // A limit of 4 is below the 60 bytes of RGBA that the 5 × 3 image decodes to, so the decode
    // must be refused.
    EXPECT_FALSE(decode_png_bytes(rgba, 4).ok()) << "the size limit holds";
}

// The size and the pixel buffer come first; then the first rows, final each time they are told (the
// window opens and its page takes them meanwhile); an interlaced file's rows are final only at its end.
TEST(Decode, APngTellsItsSizeFirstAndThenItsRowsAsTheyAreFinal) {
    // 53 rows is not a multiple of 16, so the last, partial batch of rows is exercised too.
    constexpr std::uint32_t w = 7, h = 53;
    Bytes rgba(std::size_t(w) * h * 4);
    // The bytes vary along the buffer, truncated to 8 bits; for example i = 100 gives 3101 mod 256
    // = 29. A misplaced row or byte therefore shows in the comparisons.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 31 + i / 97);
    const auto plain = encode_png(w, h, rgba.data(), {.threads = 1});
    ASSERT_TRUE(plain.ok()) << plain.error();
    // The same pixels are written by libpng with Adam7 interlacing and all filters.
    const Bytes adam7 = testing::libpng_png(w, h, 4, PNG_ALL_FILTERS, rgba, PNG_INTERLACE_ADAM7);
    ASSERT_FALSE(adam7.empty());
    TempDir dir;
    struct Case {
        const char* name;
        const Bytes& bytes;
        bool told_rows;
    };
    // The plain file must report rows as they finish; the interlaced one must report none.
    for (const Case& c : {Case{"plain.png", *plain, true}, Case{"interlaced.png", adam7, false}}) {
        const std::string name = c.name;
        const Bytes& bytes = c.bytes;
        const bool told_rows = c.told_rows;
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // buffer records the pixel pointer handed to begun, and told collects each row count that
        // rows reports.
        const std::uint8_t* buffer = nullptr;
        std::vector<std::uint32_t> told;
        const PngProgress progress{
            .begun =
                [&](const PixelImage& image) {
                    // begun must come once and before any row report.
                    EXPECT_EQ(buffer, nullptr) << name << ": begun once";
                    EXPECT_TRUE(told.empty()) << name;
                    EXPECT_EQ(image.width, w);
                    EXPECT_EQ(image.height, h);
                    buffer = image.data();
                },
            .rows =
                [&](std::uint32_t rows) {
                    // A fatal ASSERT is allowed here because the lambda returns void.
                    ASSERT_NE(buffer, nullptr) << name;
                    // Row counts must strictly increase, and each counts finished rows from the
                    // top of the image.
                    EXPECT_TRUE(told.empty() || rows > told.back()) << name;
                    ASSERT_LE(rows, h) << name;
                    // Every row told is already as it ends.
                    EXPECT_TRUE(std::equal(buffer, buffer + std::size_t(rows) * w * 4, rgba.begin())) << name << " " << rows;
                    told.push_back(rows);
                },
        };
        auto image = decode_image_file(path, &progress);
        ASSERT_TRUE(image.ok()) << name << ": " << image.error();
        // The returned image must use the same buffer that begun exposed, so rows already shown
        // are never copied elsewhere.
        EXPECT_EQ(image->data(), buffer) << name << ": decoded into the buffer it began with";
        EXPECT_EQ(*image->pixels, rgba) << name;
        // Rows are reported in batches of 16, so 53 rows are told at 16, 32 and 48. The last 5
        // arrive only with the returned image.
        if (told_rows) EXPECT_EQ(told, (std::vector<std::uint32_t>{16, 32, 48})) << name;
        else EXPECT_TRUE(told.empty()) << name;
        // Decoding without progress callbacks must give the same pixels.
        auto again = decode_image_file(path);
        ASSERT_TRUE(again.ok()) << name;
        EXPECT_EQ(*again->pixels, rgba) << name << ": the same without being told";
    }
}

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put_be16(Bytes& b, std::size_t at, std::uint32_t v) { b[at] = std::uint8_t(v >> 8), b[at + 1] = std::uint8_t(v); }
void put_le16(Bytes& b, std::size_t at, std::uint32_t v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); }
// Writes the low 16 bits first, then the high ones. For example, 30000 (0x7530) becomes the bytes
// 0x30, 0x75, 0, 0.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) { put_le16(b, at, v & 0xffff), put_le16(b, at + 2, v >> 16); }

// The PNG with a new IHDR size and a checksum that matches it, so only the size lies.
Bytes png_claiming(std::uint32_t w, std::uint32_t h) {
    // After the 8-byte signature come the IHDR length and then its type at 12. Width is at 16 and
    // height at 20, both big-endian. The CRC covers the 4 type bytes and 13 data bytes, 17 bytes
    // starting at 12, and is stored at 29.
    Bytes b = read_bytes(fixtures + "/rgba.png");
    put_be32(b, 16, w);
    put_be32(b, 20, h);
    put_be32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));
    return b;
}

Bytes jpeg_claiming(std::uint32_t w, std::uint32_t h, const char* fixture = "rgb.jpg") {
    Bytes b = read_bytes(fixtures + "/" + fixture);
    // Finds the first baseline (0xC0) or progressive (0xC2) frame marker. After the marker come a
    // 2-byte length and a precision byte, so height sits at +5 and width at +7. The bound keeps
    // the write at i + 8 inside the buffer. A file without either marker is returned unchanged.
    for (std::size_t i = 0; i + 9 < b.size(); ++i)
        if (b[i] == 0xff && (b[i + 1] == 0xc0 || b[i + 1] == 0xc2)) {
            put_be16(b, i + 5, h);
            put_be16(b, i + 7, w);
            break;
        }
    return b;
}

TEST(Decode, HeadersClaimingMoreThanTheLimitAreRefusedBeforeDecoding) {
    TempDir dir;
    Bytes gif = read_bytes(fixtures + "/anim.gif");
    // The GIF logical screen width and height are little-endian at offsets 6 and 8.
    put_le16(gif, 6, 65535);
    put_le16(gif, 8, 65535);
    Bytes bmp = read_bytes(fixtures + "/rgb.bmp");
    // The BMP width and height are little-endian at offsets 18 and 22. 30000 × 30000 × 4 is 3.6
    // billion bytes.
    put_le32(bmp, 18, 30000);
    put_le32(bmp, 22, 30000);
    Bytes webp = read_bytes(fixtures + "/rgba.webp");
    // VP8L: 14 bits of width - 1, 14 of height - 1, then the alpha and version bits.
    const std::uint32_t bits = webp[21] | webp[22] << 8 | webp[23] << 16 | std::uint32_t(webp[24]) << 24;
    // Keeps the top 4 bits and sets both 14-bit fields to 16383, a claimed 16384 × 16384 image.
    // Its 1 GiB of RGBA is twice the limit.
    put_le32(webp, 21, (bits & 0xf0000000u) | 16383u | 16383u << 14);
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"huge.png", png_claiming(20000, 20000)},
        {"wide.png", png_claiming(200000, 1000)},
        {"huge.jpg", jpeg_claiming(60000, 60000)},
        {"huge.gif", gif},
        {"huge.bmp", bmp},
        {"huge.webp", webp},
    };
    for (const auto& c : cases) {
        auto r = decode_image_file(dir.write(c.name, c.data));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error().find("512 MiB limit"), std::string::npos) << c.name << ": " << r.error();
    }
}

TEST(Decode, HeadersClaimingMoreThanTheDataFailCleanly) {
    TempDir dir;
    // These sizes fit the limit but exceed the data actually present. The decode must fail rather
    // than return an image.
    for (auto [name, data] :
         {std::pair{"more.png", png_claiming(64, 64)}, std::pair{"more.jpg", jpeg_claiming(640, 640)}}) {
        auto r = decode_image_file(dir.write(name, data));
        EXPECT_FALSE(r.ok()) << name;
    }
}

TEST(Decode, BmpCompressionsItCannotReadAreRefusedAsUnsigned) {
    TempDir dir;
    const Bytes good = read_bytes(fixtures + "/rgb.bmp");
    // Offset 30 is the BMP compression field. Each value must be refused with its decimal value,
    // so 0x80000000 appears as 2147483648, not as a negative number.
    for (std::uint32_t compression : {1u, 2u, 4u, 5u, 6u, 0x80000000u, 0xffffffffu}) {
        Bytes bmp = good;
        put_le32(bmp, 30, compression);
        auto r = decode_image_file(dir.write("c.bmp", bmp));
        ASSERT_FALSE(r.ok()) << compression;
        EXPECT_EQ(r.error(), "Format error decoding Bmp: unsupported compression " + std::to_string(compression));
    }
    // The 54-byte file stb_image read as a 11585 × 11585 image of zeros.
    auto damaged = decode_image_file(fixtures + "/damaged/compression.bmp");
    ASSERT_FALSE(damaged.ok());
    EXPECT_NE(damaged.error().find("unsupported compression 2147483648"), std::string::npos) << damaged.error();
}

TEST(Decode, SmallFilesClaimingLargeImagesFailWithTheirReason) {
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"damaged/screen.gif", "Format error decoding Gif: "},
        {"damaged/truncated_progressive.jpg", "Format error decoding Jpeg: the file is truncated"},
    };
    for (const auto& c : cases) {
        auto r = decode_image_file(fixtures + "/" + c.name);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
    }
}

TEST(Decode, AnimatedWebpFirstFrameLandsAtItsOffsetOnATransparentCanvas) {
    auto img = decode_fixture("damaged/canvas.webp");
    // 11585 × 11585 × 4 = 536,848,900 bytes, just under the 536,870,912-byte limit, so this canvas
    // is allowed.
    ASSERT_EQ(img.width, 11585u);
    ASSERT_EQ(img.height, 11585u);
    const std::array<std::uint8_t, 4> clear{0, 0, 0, 0};
    // The points just left of, right of and below the 5 × 3 frame placed at (10, 6), and both
    // corners of the canvas, must stay clear.
    for (auto [x, y] : {std::pair{0u, 0u}, {9u, 6u}, {15u, 6u}, {10u, 9u}, {11584u, 11584u}})
        EXPECT_EQ(at(img, x, y), clear) << x << "," << y;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(img, 10 + x, 6 + y), fixture_pixel(x, y)) << x << "," << y;
}

TEST(Decode, TheLimitIsTheCallersToSet) {
    // The unique_ptr closes the file with fclose on every return, including a failed ASSERT.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen((fixtures + "/rgb.jpg").c_str(), "rbe"),
                                                         std::fclose);
    ASSERT_TRUE(file);
    // The limit is in bytes. A 16 × 16 RGBA image needs 1024, so 1023 is refused and 1024 is
    // accepted.
    auto r = decode_image(file.get(), ImageKind::jpeg, 16 * 16 * 4 - 1);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("16 × 16 pixels need more than"), std::string::npos) << r.error();
    // The first call has read from the stream, so it is rewound before decoding again.
    std::rewind(file.get());
    EXPECT_TRUE(decode_image(file.get(), ImageKind::jpeg, 16 * 16 * 4).ok());
}

// A progressive file needs libjpeg's coefficient store besides the image, which counts against the limit
// too: the 256 × 256 fixture without subsampling takes 256 KiB of RGBA and 3 × 32 × 32 blocks of 128 bytes.
TEST(Decode, AProgressiveJpegsCoefficientStoreCountsAgainstTheLimit) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen((fixtures + "/progressive.jpg").c_str(), "rbe"),
                                                         std::fclose);
    ASSERT_TRUE(file);
    // 262,144 bytes of RGBA plus 393,216 bytes of coefficients make 655,360 bytes.
    constexpr std::uint64_t needed = 256 * 256 * 4 + 3 * 32 * 32 * 128;
    auto r = decode_image(file.get(), ImageKind::jpeg, needed - 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The image is too large to open as a progressive JPEG (256 × 256)");
    std::rewind(file.get());
    auto fits = decode_image(file.get(), ImageKind::jpeg, needed);
    EXPECT_TRUE(fits.ok()) << fits.error();

    // Refused from the header alone, in the same words, where libjpeg found no room for its store.
    TempDir dir;
    // The RGBA alone, 400,000,000 bytes, would fit within 512 MiB. The coefficient store for the
    // same component layout (3 × 1250 × 1250 × 128 = 600,000,000 bytes) pushes it over.
    auto huge = decode_image_file(dir.write("huge.jpg", jpeg_claiming(10000, 10000, "progressive.jpg")));
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "The image is too large to open as a progressive JPEG (10000 × 10000)");
}

TEST(Decode, SizeLimitBoundary) {
    // 16384 × 8192 × 4 = 536,870,912 bytes, so the limit is inclusive. One more row adds 65,536
    // bytes and is refused.
    EXPECT_TRUE(check_decoded_size(16384, 8192).ok());  // exactly 512 MiB
    EXPECT_FALSE(check_decoded_size(16384, 8193).ok());
    // A zero width or height is refused, even though its product is 0 bytes.
    EXPECT_FALSE(check_decoded_size(0, 5).ok());
    EXPECT_FALSE(check_decoded_size(5, 0).ok());
    EXPECT_FALSE(check_decoded_size(0xffffffffu, 0xffffffffu).ok());
    EXPECT_FALSE(check_decoded_size(std::uint64_t(1) << 62, 4).ok());  // the product overflows 64 bits
}

TEST(DecodeErrors, PlainWordsForTheUser) {
    // Format errors become "damaged or not a <format> image" sentences. The format is written PNG,
    // JPEG, WebP or GIF, and the detail goes in parentheses. An empty detail drops the
    // parentheses, and any other message passes through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Format error decoding Png: end of stream", "The file is damaged or is not a PNG image (end of stream)"},
        {"Format error decoding Jpeg: the file is truncated",
         "The file is damaged or is not a JPEG image (the file is truncated)"},
        {"Format error decoding WebP: bad animation", "The file is damaged or is not a WebP image (bad animation)"},
        {"Format error decoding Gif: ", "The file is damaged or is not a GIF image"},
        {"The image format could not be determined", "The image format could not be determined"},
        {"No such file or directory (os error 2)", "No such file or directory (os error 2)"},
    };
    for (const auto& [error, plain] : cases) EXPECT_EQ(plain_decode_error(error), plain) << error;
}

}  // namespace
}  // namespace bx
