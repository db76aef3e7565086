// Screen pixels on KDE Plasma through KWin's own org.kde.KWin.ScreenShot2: each output's picture in its
// device pixels, written raw (a QImage's rows) into a pipe of ours; no file, no encoding, no portal. All
// outputs are asked at once (CaptureScreen by output name: each comes back at its own scale, exact where
// outputs differ in scale, and two screens came back faster than one CaptureWorkspace of both).
// KWin answers only programs whose installed .desktop file lists the interface in
// X-KDE-DBUS-Restricted-Interfaces (it finds the file by the caller's executable: the first word of Exec,
// made canonical, must be the running program's path), or every program when it runs with
// KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1. A refusal is told apart, so the caller can go to the portal.
// Cannot: capture on KWin before 5.22 (no ScreenShot2), or read pixel formats other than the 8-, 10- and
// 16-bit RGB ones below (the caller falls back to the portal).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gtk/wayland/desktop_shot.h"

typedef struct _GVariant GVariant;

namespace bx::shell::wayland {

// What KWin's answer says of the picture it writes: rows of `stride` bytes, each pixel in QImage's
// `format` (QImage::Format's number).
struct KwinPicture {
    std::uint32_t width = 0, height = 0, stride = 0, format = 0;
};

// Bytes a pixel takes in a QImage format read here; 0 for any other format.
unsigned kwin_pixel_bytes(std::uint32_t format);

// The picture KWin describes in its answer's a{sv} (type "raw", width, height, stride, format), checked:
// a known format, sizes within bounds, rows long enough for their pixels.
Result<KwinPicture> kwin_picture_of(GVariant* results);

// `bytes` (what came through the pipe: at least stride × height) made into the picture's opaque RGBA,
// converted in place where the format allows it. Alpha is dropped, not divided out: what a screen shows
// of a premultiplied pixel is its colour over black, which is its stored colour.
Result<RgbaImage> kwin_rgba(const KwinPicture& picture, Bytes&& bytes);

// Whether KWin offers ScreenShot2 on the session bus (its Version property answers; no permission asked).
bool kwin_screenshot_present();

// A grab's outcome: the monitors' pictures, or why not; `refused` when KWin said this program may not
// take screenshots (its answer to every later call too).
struct KwinGrab {
    Result<std::vector<MonitorShot>> shots;
    bool refused = false;
};

// Every monitor of `layout` (by its output name) at once. Blocks the calling thread.
KwinGrab grab_kwin(const std::vector<MonitorInfo>& layout);

}  // namespace bx::shell::wayland
