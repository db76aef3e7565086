// What the desktop portal and the permission store answer, read without a desktop: the permission
// entry, the Request's Response, and the file the portal wrote (taken away whatever its contents).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/gtk/wayland/portal_screenshot.h"
#include "support/libpng_writer.h"

namespace bx::shell::wayland {
namespace {

namespace fs = std::filesystem;

struct Variant {
    GVariant* v;
    explicit Variant(const char* text) : v(g_variant_ref_sink(g_variant_new_parsed(text))) {}
    ~Variant() { g_variant_unref(v); }
};

TEST(PortalAnswers, PermissionStoreEntryForUnsandboxedPrograms) {
    struct Case {
        const char* permissions;  // null: no entry yet
        Access access;
    };
    const Case cases[] = {
        {"{'': ['yes']}", Access::allowed},
        {"{'': ['no']}", Access::refused},
        {"{'': ['ask']}", Access::will_ask},
        {"{'org.example.Sandboxed': ['yes']}", Access::will_ask},  // another program's entry
        {"@a{sas} {}", Access::will_ask},
        {nullptr, Access::will_ask},
    };
    for (const auto& c : cases) {
        AccessState state = c.permissions ? access_from_lookup(Variant(c.permissions).v) : access_from_lookup(nullptr);
        EXPECT_EQ(state.access, c.access) << (c.permissions ? c.permissions : "no entry");
        EXPECT_FALSE(state.text.empty());
    }
    // Where screenshots are refused, the text says how to allow them.
    EXPECT_NE(access_from_lookup(Variant("{'': ['no']}").v).text.find("Settings → Privacy → Screenshots"),
              std::string::npos);
}

TEST(PortalAnswers, ResponseGivesTheFileOrWhyNot) {
    struct Case {
        const char* response;
        const char* expected;  // the path, or the start of the failure
    };
    const Case cases[] = {
        {"(uint32 0, {'uri': <'file:///home/u/Screenshot%20from%202026.png'>})", "/home/u/Screenshot from 2026.png"},
        {"(uint32 1, @a{sv} {})", "not allowed: the screenshot was cancelled"},
        {"(uint32 2, @a{sv} {})", "not allowed: the desktop refused the screenshot; allow screenshots"},
        {"(uint32 0, @a{sv} {})", "the desktop's screenshot answer names no file"},
        {"(uint32 0, {'uri': <'https://example.com/a.png'>})", "the desktop's screenshot answer names no local file"},
        {"(uint32 0, {'uri': <uint32 5>})", "the desktop's screenshot answer names no file"},
        {"('0', @a{sv} {})", "the desktop's screenshot answer was malformed"},
    };
    for (const auto& c : cases) {
        auto got = screenshot_file_of(Variant(c.response).v);
        const std::string text = got ? *got : got.error();
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.response << " → " << text;
    }
    EXPECT_FALSE(screenshot_file_of(nullptr).ok());
}

TEST(PortalAnswers, DeadlineLeavesTimeForADialogOnlyWhereOneMayShow) {
    EXPECT_LT(portal_deadline(Access::allowed), std::chrono::seconds(25));
    // The portal stops waiting for the dialog after 25 s; later than that no answer comes.
    EXPECT_GT(portal_deadline(Access::will_ask), std::chrono::seconds(25));
    EXPECT_LT(portal_deadline(Access::will_ask), std::chrono::seconds(35));
}

class ScreenshotFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("bx-portal-file-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    static Bytes png(std::uint32_t w, std::uint32_t h, std::uint32_t format) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = w;
        img.height = h;
        img.format = format;
        Bytes px(PNG_IMAGE_SIZE(img));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 13);
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
        Bytes out(size);
        EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
        return out;
    }

    fs::path dir_;
};

TEST_F(ScreenshotFile, IsReadOpaqueAndRemoved) {
    const fs::path p = write("shot.png", png(3, 2, PNG_FORMAT_RGBA));
    auto img = take_screenshot_file(p.string());
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, 3u);
    EXPECT_EQ(img->height, 2u);
    // The colours as written (byte i is i × 13), the alpha of every pixel made opaque.
    for (std::size_t i = 0; i < img->pixels->size(); ++i)
        EXPECT_EQ((*img->pixels)[i], i % 4 == 3 ? 255 : std::uint8_t(i * 13)) << i;
    EXPECT_FALSE(fs::exists(p));
}

TEST_F(ScreenshotFile, IsRemovedAlsoWhenItCannotBeDecoded) {
    Bytes damaged = png(64, 64, PNG_FORMAT_RGB);
    damaged.resize(damaged.size() / 2);
    for (const Bytes& bytes : {damaged, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, Bytes{}}) {
        const fs::path p = write("bad.png", bytes);
        auto img = take_screenshot_file(p.string());
        EXPECT_FALSE(img.ok());
        EXPECT_FALSE(fs::exists(p)) << img.error();
    }
}

TEST_F(ScreenshotFile, NeverFollowsALinkNorRemovesWhatItPointsAt) {
    const fs::path target = write("user-file.png", png(2, 2, PNG_FORMAT_RGB));
    const fs::path link = dir_ / "link.png";
    fs::create_symlink(target, link);
    EXPECT_FALSE(take_screenshot_file(link.string()).ok());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(take_screenshot_file((dir_ / "missing.png").string()).ok());
}

TEST(ScreenshotPng, RefusesMoreThanTheLimitBeforeDecoding) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 100;
    img.height = 100;
    img.format = PNG_FORMAT_GRAY;
    Bytes px(100 * 100, 9);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
    Bytes file(size);
    ASSERT_TRUE(png_image_write_to_memory(&img, file.data(), &size, 0, px.data(), 0, nullptr));
    auto refused = decode_screenshot_png(file, 100 * 100 - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the desktop's screenshot is too large (100×100)");
    // Grey comes out as RGBA.
    auto grey = decode_screenshot_png(file, 100 * 100);
    ASSERT_TRUE(grey.ok()) << grey.error();
    EXPECT_EQ((Bytes(grey->pixels->begin(), grey->pixels->begin() + 4)), (Bytes{9, 9, 9, 255}));
}

// `chunk` bytes of compressed data to an IDAT chunk (0: libpng's).
Bytes filtered_png(std::uint32_t w, std::uint32_t h, int channels, int filter, const Bytes& samples,
                   std::size_t chunk = 0) {
    return testing::libpng_png(w, h, channels, filter, samples, PNG_INTERLACE_NONE, chunk);
}

TEST(ScreenshotPng, EveryRowFilterOfRgbAndRgbaComesOutAsTheSamples) {
    // Odd sizes: no row is a whole number of vector steps; the larger one is inflated in more than one band.
    // Tiny chunks split the compressed stream (and its checksum) anywhere.
    struct Case {
        std::uint32_t w, h;
        std::size_t chunk;
    };
    for (const Case& size : {Case{37, 23, 0}, Case{37, 23, 7}, Case{1201, 97, 0}, Case{1201, 97, 61}})
        for (int channels : {3, 4}) {
            const std::uint32_t w = size.w, h = size.h;
            Bytes samples(std::size_t(w) * h * channels);
            std::uint32_t seed = 12345;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                seed = seed * 1103515245u + 12345u;
                // Smooth runs and noise, so that each predictor meets every case of its choice.
                samples[i] = std::uint8_t(i % 7 < 4 ? (i / channels) % 256 : seed >> 24);
            }
            Bytes expected;
            for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
                for (int c = 0; c < 3; ++c) expected.push_back(samples[p * channels + c]);
                expected.push_back(255);  // screen pixels are opaque
            }
            for (int filter :
                 {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
                const Bytes file = filtered_png(w, h, channels, filter, samples, size.chunk);
                auto img = decode_screenshot_png(file, w * h);
                ASSERT_TRUE(img.ok()) << img.error();
                EXPECT_EQ(img->width, w);
                EXPECT_EQ(img->height, h);
                EXPECT_TRUE(*img->pixels == expected) << w << "×" << h << ", chunks of " << size.chunk << ", channels "
                                                      << channels << ", filter " << filter;
            }
        }
}

TEST(ScreenshotPng, DamagedImageDataIsFoundDamaged) {
    const Bytes samples(16 * 16 * 4, 77);
    const Bytes good = filtered_png(16, 16, 4, PNG_FILTER_PAETH, samples);
    ASSERT_TRUE(decode_screenshot_png(good, 256).ok());
    // Every byte of the compressed stream's checksum, just before the image data chunk's CRC and IEND's
    // chunk (the last 16 bytes).
    for (std::size_t at = good.size() - 20; at < good.size() - 16; ++at) {
        Bytes bad = good;
        bad[at] ^= 0x5a;
        EXPECT_FALSE(decode_screenshot_png(bad, 256).ok()) << at;
    }
}

}  // namespace
}  // namespace bx::shell::wayland
