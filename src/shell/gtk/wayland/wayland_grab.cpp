#include "shell/gtk/wayland/wayland_grab.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/gtk/wayland/kwin_screenshot.h"
#include "shell/gtk/wayland/screencopy.h"
#include "shell/gtk/wayland/wl_client.h"

namespace bx::shell::wayland {

namespace {

// A compositor answers a few round trips and one frame per output well within this, even at
// 3840×2160 on a loaded machine (about half a second).
constexpr auto wayland_deadline = std::chrono::seconds(10);

struct Session {
    std::unique_ptr<Client> client;
    GrabPath path;
};

DesktopOffers offers_of(const Client& client) {
    DesktopOffers offers;
    offers.screencopy = client.screencopy() != nullptr;
    if (offers.screencopy) return offers;
    offers.kwin_screenshot = kwin_screenshot_present();
    // Asking starts the portal where it is installed but not running: only where it is needed.
    if (!offers.kwin_screenshot) offers.screenshot_portal = screenshot_portal_present();
    return offers;
}

Result<Session> open_session(const char* display, Clock::time_point deadline) {
    auto client = Client::connect(display, deadline);
    if (!client) return fail(client.error());
    auto path = choose_grab_path(offers_of(**client));
    if (!path) return fail(path.error());
    return Session{std::move(*client), *path};
}

}  // namespace

Result<GrabPath> choose_grab_path(const DesktopOffers& offers) {
    if (offers.screencopy) return GrabPath::screencopy;
    if (offers.kwin_screenshot) return GrabPath::kwin;
    if (offers.screenshot_portal) return GrabPath::portal;
    return fail(
        "no capture path on this desktop: the compositor offers neither wlroots screen copy nor a screenshot "
        "portal (install xdg-desktop-portal with the desktop's portal backend: xdg-desktop-portal-gnome, "
        "-kde or -wlr)");
}

namespace {

// A compositor's offers stay for its session, and so does KWin's refusal of its own call to this program
// (it goes by the program's installed .desktop file). Where the portal is the path, later captures ask it
// at once and read the layout while the desktop takes the picture: mutter answers a new connection only
// once it has painted what it is busy with (300 ms and more while a closing overlay fades out at
// 3840×2160).
std::string display_key(const char* display) {
    if (!display) display = std::getenv("WAYLAND_DISPLAY");
    return display ? display : "";
}
std::mutex portal_displays_mutex;
std::set<std::string> portal_displays;

bool portal_known(const std::string& key) {
    std::lock_guard lock(portal_displays_mutex);
    return portal_displays.contains(key);
}

void remember_portal(const std::string& key) {
    std::lock_guard lock(portal_displays_mutex);
    portal_displays.insert(key);
}

// KWin reads a new client's whole executable before it answers the client's first round trip: 650 ms for
// Brevix's on a loaded machine, against 1 ms for a small program. On KWin the connection of the first
// capture stays open, and later captures read the layout over it.
class KeptClient {
public:
    void keep(const std::string& key, std::unique_ptr<Client> client) {
        std::lock_guard lock(mutex_);
        key_ = key;
        client_ = std::move(client);
    }
    bool holds(const std::string& key) {
        std::lock_guard lock(mutex_);
        return client_ && key_ == key;
    }
    // The layout now, over the connection kept for `key`; nothing where none is kept (or it broke).
    std::optional<Result<std::vector<MonitorInfo>>> layout(const std::string& key, Clock::time_point deadline) {
        std::lock_guard lock(mutex_);
        if (!client_ || key_ != key) return std::nullopt;
        if (!client_->refresh(deadline)) {
            client_.reset();
            return std::nullopt;
        }
        return monitors_of(client_->outputs());
    }

private:
    std::mutex mutex_;
    std::string key_;
    std::unique_ptr<Client> client_;
};
KeptClient kept_client;

}  // namespace

// On KWin the layout's connection is kept as a capture's is: the editor asks for the primary monitor on the
// main thread, and a new connection there would hold the program (and the editor's window) for the time
// KWin takes to read the executable.
Result<std::vector<MonitorInfo>> wayland_monitors(const char* display) {
    const auto deadline = Clock::now() + wayland_deadline;
    const std::string key = display_key(display);
    if (auto layout = kept_client.layout(key, deadline)) return std::move(*layout);
    auto client = Client::connect(display, deadline);
    if (!client) return fail(client.error());
    auto layout = monitors_of((*client)->outputs());
    if (!portal_known(key) && !(*client)->screencopy() && kwin_screenshot_present())
        kept_client.keep(key, std::move(*client));
    return layout;
}

namespace {

// KWin's call on `layout`; where KWin refuses it, or its picture cannot be read, the portal takes over
// (only a refusal is remembered: a picture KWin was slow to write may come the next time).
Result<std::vector<MonitorShot>> grab_kwin_or_portal(const std::string& key, Result<std::vector<MonitorInfo>> layout) {
    if (!layout) return fail(layout.error());
    KwinGrab kwin = grab_kwin(*layout);
    if (kwin.shots) return std::move(kwin.shots);
    if (kwin.refused) {
        remember_portal(key);
        std::fprintf(stderr,
                     "capture: KWin refuses its screenshot call to this program; the Screenshot portal takes over "
                     "(KWin allows programs whose installed launcher lists org.kde.KWin.ScreenShot2 in "
                     "X-KDE-DBUS-Restricted-Interfaces)\n");
    } else {
        std::fprintf(stderr, "capture: %s; the Screenshot portal takes over this time\n", kwin.shots.error().c_str());
    }
    if (!screenshot_portal_present())
        return fail(kwin.shots.error() + "; and no screenshot portal answers (install xdg-desktop-portal-kde)");
    return grab_portal([&] { return layout; });
}

}  // namespace

Result<std::vector<MonitorShot>> grab_wayland_desktop(const char* display) {
    const auto deadline = Clock::now() + wayland_deadline;
    const std::string key = display_key(display);
    if (auto layout = kept_client.layout(key, deadline)) {
        if (portal_known(key)) return grab_portal([&] { return std::move(*layout); });
        return grab_kwin_or_portal(key, std::move(*layout));
    }
    if (portal_known(key)) return grab_portal([&] { return wayland_monitors(display); });
    auto session = open_session(display, deadline);
    if (!session) return fail(session.error());
    if (session->path == GrabPath::screencopy) return grab_screencopy(*session->client, deadline);
    if (session->path == GrabPath::kwin) {
        auto layout = monitors_of(session->client->outputs());
        kept_client.keep(key, std::move(session->client));
        return grab_kwin_or_portal(key, std::move(layout));
    }
    remember_portal(key);
    return grab_portal([&]() -> Result<std::vector<MonitorInfo>> { return monitors_of(session->client->outputs()); });
}

AccessState wayland_grab_access(const char* display) {
    const std::string key = display_key(display);
    GrabPath path = GrabPath::kwin;  // where a connection is kept: only KWin's is
    if (!kept_client.holds(key)) {
        auto session = open_session(display, Clock::now() + wayland_deadline);
        if (!session) return {Access::no_capture_path, session.error()};
        path = session->path;
    }
    if (path == GrabPath::screencopy) return {Access::allowed, "The compositor lets programs read the screen."};
    // KWin tells its answer only to a capture; where it refused, the portal's answer is what counts.
    if (path == GrabPath::kwin && !portal_known(key))
        return {Access::allowed, "KWin lets programs read the screen."};
    return screenshot_access();
}

}  // namespace bx::shell::wayland
