// KWin's own screenshot calls (org.kde.KWin.ScreenShot2) for the benchmarks: raw pixels written into a
// pipe. KWin answers any caller only when it runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1, as
// tests/support/with-kwin.sh starts it; else only programs whose .desktop file asks for the interface.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/bench_common.h"

namespace bench {

// One picture as KWin wrote it: rows of `stride` bytes in QImage's `format`.
struct KwinImage {
    std::uint32_t width = 0, height = 0, stride = 0, format = 0;
    std::string bytes;

    // 0xRRGGBB, row by row. QImage's RGB32, ARGB32 and ARGB32_Premultiplied are 0xAARRGGBB words;
    // RGBX8888, RGBA8888 and RGBA8888_Premultiplied are R, G, B, A bytes.
    std::vector<std::uint32_t> pixels() const {
        const bool words = format >= 4 && format <= 6;
        std::vector<std::uint32_t> out;
        out.reserve(std::size_t(width) * height);
        for (std::uint32_t y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(bytes.data()) + std::size_t(y) * stride;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + std::size_t(x) * 4;
                std::uint32_t word;
                std::memcpy(&word, p, 4);
                out.push_back(words ? word & 0xffffff : std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
            }
        }
        return out;
    }
};

// ScreenShot2's METHOD (CaptureArea, CaptureWorkspace, …) with ARGS, whose last member is the handle 0:
// the pipe the pixels come through. Ends the run at any failure.
inline KwinImage kwin_screenshot(GDBusConnection* bus, const char* method, GVariant* args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    GUnixFDList* handles = g_unix_fd_list_new();
    if (g_unix_fd_list_append(handles, fds[1], nullptr) != 0) die("cannot pass a pipe");
    close(fds[1]);
    // KWin writes the pixels from a thread of its own, around its answer; they are read meanwhile, so a
    // picture larger than the pipe's buffer cannot stall either side.
    KwinImage out;
    std::thread reader([&] {
        char buf[1 << 16];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            out.bytes.append(buf, std::size_t(n));
        }
    });
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", method, args,
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 20000, handles, nullptr, nullptr, &err);
    g_object_unref(handles);  // our end of the pipe: the reader sees its end once KWin closes its own
    reader.join();
    close(fds[0]);
    if (!r) die(std::string("KWin's ") + method + " failed: " + err->message);
    GVariant* results = g_variant_get_child_value(r, 0);
    const bool described =
        g_variant_lookup(results, "width", "u", &out.width) && g_variant_lookup(results, "height", "u", &out.height) &&
        g_variant_lookup(results, "stride", "u", &out.stride) && g_variant_lookup(results, "format", "u", &out.format);
    g_variant_unref(results);
    g_variant_unref(r);
    if (!described) die(std::string("KWin's ") + method + " told no image size or format");
    if (!(out.format >= 4 && out.format <= 6) && !(out.format >= 16 && out.format <= 18))
        die("KWin's screenshot came in an unexpected format " + std::to_string(out.format));
    if (out.stride < out.width * 4 || out.bytes.size() < std::size_t(out.stride) * out.height)
        die(std::string("KWin's ") + method + " wrote " + std::to_string(out.bytes.size()) + " bytes for " +
            std::to_string(out.width) + "x" + std::to_string(out.height));
    return out;
}

// The W×H pixels at (X, Y) of the layout, from the next frame KWin composes.
inline KwinImage kwin_screenshot_area(GDBusConnection* bus, int x, int y, int w, int h) {
    return kwin_screenshot(bus, "CaptureArea", g_variant_new("(iiuua{sv}h)", x, y, guint32(w), guint32(h), nullptr, 0));
}

// The whole layout in device pixels, as the Screenshot portal gives it.
inline KwinImage kwin_screenshot_workspace(GDBusConnection* bus) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    return kwin_screenshot(bus, "CaptureWorkspace", g_variant_new("(a{sv}h)", &options, 0));
}

}  // namespace bench
