// What the compositor shows, read back by the benchmarks in a Wayland session: a rectangle of the layout
// and when the compositor showed it, each desktop through its own interface (BX_WL_COMPOSITOR, as the
// session scripts in tests/support set it). Link bench_wayland.
//   sway    wlr-screencopy: the next composed frame, with the compositor's own time for it
//   GNOME   GNOME Shell's area screenshot (a PNG), taken as the shell paints its next frame
//   KWin    KWin's ScreenShot2 area capture (raw pixels), taken as KWin paints its next frame
// GNOME and KWin tell no frame time: the time is when the call came back, late by up to one call.
#pragma once

#include <spng.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "common/gnome_shell.h"
#include "common/kwin_screenshot.h"
#include "common/wayland_frames.h"

namespace bench {

class ScreenReader {
public:
    virtual ~ScreenReader() = default;
    virtual Shot take(int x, int y, int w, int h) = 0;
    // Whether a shot's time is the frame's own (else when the call came back).
    virtual bool frame_timed() const = 0;
    // One look, for the figures: "screen copy", "GNOME Shell's ScreenshotArea", …
    virtual const char* name() const = 0;
};

class FramesReader final : public ScreenReader {
public:
    Shot take(int x, int y, int w, int h) override { return frames_.take(x, y, w, h); }
    bool frame_timed() const override { return true; }
    const char* name() const override { return "screen copy (wlr-screencopy)"; }

private:
    Frames frames_;
};

class GnomeShellReader final : public ScreenReader {
public:
    GnomeShellReader()
        : bus_(gnome_screenshot_caller()), file_(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bench-probe.png") {}
    ~GnomeShellReader() override { g_object_unref(bus_); }
    GnomeShellReader(const GnomeShellReader&) = delete;
    GnomeShellReader& operator=(const GnomeShellReader&) = delete;

    Shot take(int x, int y, int w, int h) override {
        gnome_shell_screenshot(bus_, "ScreenshotArea", g_variant_new("(iiiibs)", x, y, w, h, FALSE, file_.c_str()));
        Shot out{Clock::now(), x, y, w, h, {}};
        std::ifstream f(file_, std::ios::binary);
        const std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        fs::remove(file_);
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, png.data(), png.size());
        spng_ihdr ihdr{};
        std::size_t size = 0;
        std::vector<std::uint8_t> px;
        if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
            px.resize(size);
            if (spng_decode_image(ctx, px.data(), size, SPNG_FMT_RGBA8, 0) != 0) px.clear();
        }
        spng_ctx_free(ctx);
        if (px.empty() || int(ihdr.width) < w || int(ihdr.height) < h) die("the probe's screenshot failed");
        for (std::size_t j = 0; j < std::size_t(h); ++j)
            for (std::size_t i = 0; i < std::size_t(w); ++i) {
                const std::size_t at = (j * ihdr.width + i) * 4;
                out.px.push_back(std::uint32_t(px[at]) << 16 | std::uint32_t(px[at + 1]) << 8 | px[at + 2]);
            }
        return out;
    }
    bool frame_timed() const override { return false; }
    const char* name() const override { return "GNOME Shell's ScreenshotArea"; }

private:
    GDBusConnection* bus_;
    std::string file_;
};

class KwinReader final : public ScreenReader {
public:
    KwinReader() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        if (!bus_) die("no session bus");
    }
    ~KwinReader() override { g_object_unref(bus_); }
    KwinReader(const KwinReader&) = delete;
    KwinReader& operator=(const KwinReader&) = delete;

    Shot take(int x, int y, int w, int h) override {
        const KwinImage image = kwin_screenshot_area(bus_, x, y, w, h);
        const auto when = Clock::now();
        if (int(image.width) != w || int(image.height) != h) die("KWin's CaptureArea gave another size");
        return {when, x, y, w, h, image.pixels()};
    }
    bool frame_timed() const override { return false; }
    const char* name() const override { return "KWin's ScreenShot2 CaptureArea"; }

private:
    GDBusConnection* bus_;
};

// The session's own reader: "sway", "gnome" or "kwin".
inline std::unique_ptr<ScreenReader> screen_reader(const std::string& desktop) {
    if (desktop == "sway") return std::make_unique<FramesReader>();
    if (desktop == "gnome") return std::make_unique<GnomeShellReader>();
    if (desktop == "kwin") return std::make_unique<KwinReader>();
    die("no way to read the screen back on \"" + desktop + "\"");
}

}  // namespace bench
