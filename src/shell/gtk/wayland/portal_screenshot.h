// Screen pixels where the compositor keeps them to itself (GNOME, KDE): the desktop portal's
// org.freedesktop.portal.Screenshot with interactive=false over a private session-bus connection on the
// calling thread. The portal writes one PNG of the whole layout into the user's folders; it is read,
// removed at once (also when it cannot be decoded), decoded with bounded sizes and split into monitors
// (desktop_split). The permission store tells beforehand whether the desktop will allow, ask or refuse;
// a refusal is answered without asking the portal.
// Cannot: avoid the desktop's one-time permission dialog (GNOME), be faster than the desktop writing and
// us reading a PNG, or remove a file the portal writes after we stopped waiting and withdrew the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gtk/wayland/desktop_shot.h"

typedef struct _GVariant GVariant;

namespace bx::shell::wayland {

// The seam's words for it: allowed, will ask, refused (and, for the grab as a whole, no capture path).
using Access = ScreenAccess;
using AccessState = ScreenAccessState;

// The permission store's answer for an unsandboxed program (app id ""), from `Lookup("screenshot",
// "screenshot")`: null when there is no entry yet (the desktop will ask).
AccessState access_from_lookup(GVariant* permissions_or_null);

// Asks the permission store on a connection of its own; no dialog shows. A bus or store that cannot be
// reached answers "will ask".
AccessState screenshot_access();

// The Request's Response: (u code, a{sv} results). The path of the file the portal wrote, or the plain
// failure ("not allowed: …" for a refusal or a cancel).
Result<std::string> screenshot_file_of(GVariant* response);

// How long to wait for the portal: long enough to answer a dialog where one may show, short where none
// will (see the .cpp).
std::chrono::milliseconds portal_deadline(Access access);

// Reads and removes the file the portal wrote (a regular file only, never through a link), then decodes
// it: the whole layout as RGBA, opaque.
Result<RgbaImage> take_screenshot_file(const std::string& path);
// Decodes a PNG of at most `max_pixels` pixels to opaque RGBA.
Result<RgbaImage> decode_screenshot_png(std::span<const std::uint8_t> png, std::uint64_t max_pixels);

// The whole desktop through the portal, split into the monitors `layout` names. It is asked for once the
// request is out, so that it is read while the desktop takes its picture. Blocks the calling thread.
using LayoutSource = std::function<Result<std::vector<MonitorInfo>>()>;
Result<std::vector<MonitorShot>> grab_portal(const LayoutSource& layout);

// Whether a screenshot portal answers on the session bus (it is started on demand when installed).
bool screenshot_portal_present();

}  // namespace bx::shell::wayland
