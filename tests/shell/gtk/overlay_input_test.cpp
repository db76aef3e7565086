// Screen overlays in the real shell, on a bare X server or under the window manager that BX_TEST_WM names
// (started here, with a docked panel reserving the top 40 pixels): they cover exactly the area given, above
// the panel; while shown they hold the keyboard and pointer, keys reach the focused page, a registered
// shortcut still fires, and a drag from one overlay into the other stays with the pressed one; when they
// go, the grab ends, the focus goes back, and a button still held is released in the page. The focus
// query holds while a shortcut's key grab is active. Keys and buttons are pressed through XTest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "automation_client.h"
#include "loop_driver.h"
#include "scratch_env.h"
#include "shell/builder.h"
#include "shell/gtk/make_shell.h"
#include "shell/services.h"
#include "wait_until.h"

// Xlib last: it defines macros (Status, None) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "x11_probe.h"
#undef Status

// Passed to posix_spawn in start_window_manager, so the window manager inherits this process's
// environment, DISPLAY included.
extern char** environ;

namespace {

using namespace bx;
using namespace bx::shell;
using bx::testing::AutomationClient;
using bx::testing::find_titled;
using bx::testing::root_pixel;
using bx::testing::spawn_driver;
using bx::testing::wait_until;

// Set once in main before any test runs; the sockets and the window manager's log all live under
// it.
std::filesystem::path scratch;
// Shared by make_panel, the panel's strut and the wait on the work area, so all three agree on the
// reserved height.
constexpr int panel_height = 40;
constexpr std::uint32_t panel_colour = 0xFF00FF;

// Identity handed to make_gtk_shell by both tests; nothing here reads these values back.
shell::AppContext test_context() {
    shell::AppContext context;
    context.identifier = "com.brevix.overlaytest";
    context.product_name = "BrevixOverlayTest";
    context.version = "0.0.1";
    return context;
}

using XDisplay = std::unique_ptr<Display, int (*)(Display*)>;
// A null name opens the display DISPLAY names; the deleter closes the connection when the owner
// goes out of scope.
XDisplay open_x() { return XDisplay(XOpenDisplay(nullptr), XCloseDisplay); }

// The child of the root window that holds `w`: itself or its frame.
::Window top_of(Display* x, ::Window w) {
    // Stops at the root or at 0: a root or null input comes straight back, and a failed tree query
    // yields 0, which matches no real window.
    const ::Window root = DefaultRootWindow(x);
    while (w && w != root) {
        ::Window root_return, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(x, w, &root_return, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        // Reaching a direct child of the root means `w` is the top-level, either the window itself
        // on a bare server or the frame a manager reparented it into.
        if (parent == root) return w;
        w = parent;
    }
    return w;
}

// Bottom to top.
std::vector<::Window> stacking(Display* x) {
    ::Window root_return, parent_return, *children = nullptr;
    // XQueryTree lists the root's children in stacking order, lowest first, so a larger index
    // means higher up.
    unsigned int n = 0;
    std::vector<::Window> out;
    if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent_return, &children, &n))
        out.assign(children, children + n);
    if (children) XFree(children);
    return out;
}

// Compared whole in the overlay test, so a wrong size, position or override-redirect flag all fail
// the same wait.
struct Geometry {
    int x = 0, y = 0;
    unsigned int width = 0, height = 0;
    bool override_redirect = false;
    bool operator==(const Geometry&) const = default;
};

Geometry geometry_of(Display* x, ::Window w) {
    Geometry g;
    XWindowAttributes a;
    // On failure the zeroed Geometry comes back, and since the test wants width 960 it never
    // equals a wanted one.
    if (!XGetWindowAttributes(x, w, &a)) return g;
    ::Window child;
    // Asks where the window's own origin lies in root coordinates, which includes any frame offset
    // a manager adds.
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &g.x, &g.y, &child);
    g.width = static_cast<unsigned int>(a.width);
    g.height = static_cast<unsigned int>(a.height);
    g.override_redirect = a.override_redirect;
    return g;
}

std::string describe(const Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y) + (g.override_redirect ? " override-redirect" : " managed");
}

::Window focus_of(Display* x) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    return focus;
}

// Whether another client can take the keyboard or the pointer now (and gives it straight back).
bool keyboard_free(Display* x) {
    // The probe is a real grab on the root: success means nobody else holds the keyboard, and it
    // is released at once.
    const int r = XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess) XUngrabKeyboard(x, CurrentTime);
    // Flushes the ungrab and waits for the server, so the probe's own grab is gone before the
    // shell or the next probe acts.
    XSync(x, False);
    return r == GrabSuccess;
}
// Same probe for the pointer; the mask and the null confine and cursor only matter for the instant
// it is held.
bool pointer_free(Display* x) {
    const int r =
        XGrabPointer(x, DefaultRootWindow(x), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(x, CurrentTime);
    XSync(x, False);
    return r == GrabSuccess;
}

void key(Display* x, KeySym sym, bool down) {
    // Keys are given as keysyms and mapped to this server's keycode, so the test does not rely on
    // any one keyboard layout.
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down, CurrentTime);
    XFlush(x);
}
void tap(Display* x, KeySym sym) {
    key(x, sym, true);
    key(x, sym, false);
}
void move(Display* x, int px, int py) {
    // Screen -1 moves the pointer on the current screen, in root coordinates.
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XFlush(x);
}
void button(Display* x, bool down) {
    // Button 1 only; in the page it shows as button 0 in the logged down0/up0 entries.
    XTestFakeButtonEvent(x, 1, down, CurrentTime);
    XFlush(x);
}

// What the page saw, in order: keys, presses and releases (button@x), moves with a button down (drag@x).
const char* const page_log_script =
    "window.__log = [];"
    "const note = (t) => window.__log.push(t);"
    "addEventListener('keydown', (e) => note('key:' + e.code));"
    "addEventListener('pointerdown', (e) => note('down' + e.button + '@' + Math.round(e.clientX)));"
    "addEventListener('pointerup', (e) => note('up' + e.button + '@' + Math.round(e.clientX)));"
    "addEventListener('pointermove', (e) => { if (e.buttons) note('drag@' + Math.round(e.clientX)); });";

// Clears both page backgrounds so the pixel checks see the colour set as each overlay's backdrop.
const char* const transparent_page =
    "document.documentElement.style.background = 'transparent';"
    "document.body && (document.body.style.background = 'transparent');"
    "return true;";

// Overlays start hidden at 1x1 and without focus; cover_monitor later sets their real area, and
// the init script gives each page its event log from its first load.
WindowOptions overlay_options(const std::string& label) {
    WindowOptions o;
    o.label = label;
    o.url = "blank.html";
    o.title = "bx-" + label;
    o.width = 1;
    o.height = 1;
    o.physical = true;
    o.resizable = false;
    o.visible = false;
    o.transparent = true;
    o.decorations = false;
    o.always_on_top = true;
    o.focused = false;
    o.skip_taskbar = true;
    o.kind = WindowKind::screen_overlay;
    o.init_script = page_log_script;
    return o;
}

// An ordinary window placed inside the screen; it is the one that should get the focus back when
// the overlays go.
WindowOptions plain_window(const std::string& label) {
    WindowOptions o;
    o.label = label;
    o.url = "blank.html";
    o.title = "bx-" + label;
    o.width = 400;
    o.height = 300;
    o.physical = true;
    o.x = 700;
    o.y = 400;
    return o;
}

// A failed query counts as no, so a broken focus query fails a check instead of passing it.
bool yes(const Result<bool>& r) { return r.ok() && *r; }

// A failed eval yields a null Json, which is not an array, so a missing log simply contains
// nothing.
bool has(const Json& log, const std::string& entry) {
    if (!log.is_array()) return false;
    for (const auto& e : log)
        if (e == entry) return true;
    return false;
}

// Non-string entries are skipped rather than read, so a log with mixed types cannot throw here.
bool has_prefix(const Json& log, const std::string& prefix) {
    if (!log.is_array()) return false;
    for (const auto& e : log)
        if (e.is_string() && e.get<std::string>().rfind(prefix, 0) == 0) return true;
    return false;
}

// Shared between the shortcut callback and the driver function, so every read or write of these
// fields takes m.
struct Shortcuts {
    std::mutex m;
    int pressed = 0, released = 0;
    // An optional extra step run on each press; the test sets it to end a showing from inside the
    // handler.
    std::function<void(App&)> on_press;
};

TEST(OverlayInput, OverlaysCoverTheirAreaAndHoldTheInputWhileShown) {
    // The driver's AutomationClient connects to this path; the variable is set before the shell is
    // built.
    const std::string socket = (scratch / "overlay.sock").string();
    ::setenv("BREVIX_TEST_SOCKET", socket.c_str(), 1);
    std::mutex m;
    std::string driver_error;
    Shortcuts keys;
    Builder builder;
    // Every press and release is counted whatever the shortcut's name, so the checks see exactly
    // how many events arrived.
    builder.global_shortcuts([&](App& app, const std::string&, ShortcutState state) {
        std::function<void(App&)> hook;
        {
            std::lock_guard lock(keys.m);
            (state == ShortcutState::pressed ? keys.pressed : keys.released)++;
            // The hook is copied out under the lock and called after it is released, so it runs
            // without holding keys.m while the driver thread waits on that lock.
            if (state == ShortcutState::pressed) hook = keys.on_press;
        }
        if (hook) hook(app);
    });
    builder.setup([&](App& app) -> Status {
        for (const char* label : {"left", "right"})
            if (auto w = app.create_window(overlay_options(label)); !w) return fail(w.error());
        if (auto w = app.create_window(plain_window("settings")); !w) return fail(w.error());
        // All steps below run in the driver function; any non-empty string is a failure, stored in
        // driver_error and checked after run returns.
        spawn_driver(app, m, driver_error, [&app, &keys, socket]() -> std::string {
            AutomationClient c;
            if (!c.connect(socket)) return "no automation socket";
            auto x_owner = open_x();
            Display* x = x_owner.get();
            if (!x) return "no X display";
            auto left = app.get_window("left"), right = app.get_window("right"), settings = app.get_window("settings");
            // Each page must have finished loading before it is styled or its log is read;
            // otherwise early events could miss the log.
            for (const char* label : {"left", "right", "settings"}) {
                if (!c.wait_for(label, "return document.readyState === 'complete' && location.href",
                                [](const Json& v) { return v.is_string(); }))
                    return std::string("page never loaded: ") + label;
                if (!c.eval(label, transparent_page).value("ok", false)) return "page not styled";
            }
            // Without a window manager nothing focuses a new window.
            (void)settings->set_focus();
            if (!wait_until([&] { return yes(settings->is_focused()); }))
                return "the settings window never got the focus";
            // Kept so the focus can be compared by top-level window after the overlays go,
            // whatever frame a manager adds.
            const ::Window settings_x = find_titled(x, DefaultRootWindow(x), "bx-settings");
            // Reads a page's log through the automation client; a failed eval gives a null Json.
            auto log = [&](const std::string& label) {
                return c.eval(label, "return window.__log;").value("value", Json());
            };
            auto wait_log = [&](const std::string& label, const std::string& entry) {
                return c.wait_for(label, "return window.__log;", [&](const Json& v) { return has(v, entry); });
            };

            // Each overlay over its half of the screen, the panel included, each with its own colour.
            struct Half {
                WindowPtr w;
                int x;
                std::uint32_t colour;
            };
            // Two halves of 960 pixels each: left from x 0, right from x 960, both 1080 high.
            const Half halves[] = {{left, 0, 0x2050A0}, {right, 960, 0x40A040}};
            auto present = [&]() -> std::string {
                for (const auto& h : halves) {
                    // One RGBA buffer per half, bytes taken from the colour from the top byte
                    // down, with alpha 255 everywhere.
                    auto rgba = std::make_shared<Bytes>(std::size_t(960) * 1080 * 4);
                    for (std::size_t i = 0; i < rgba->size(); i += 4) {
                        (*rgba)[i] = std::uint8_t(h.colour >> 16);
                        (*rgba)[i + 1] = std::uint8_t(h.colour >> 8);
                        (*rgba)[i + 2] = std::uint8_t(h.colour);
                        (*rgba)[i + 3] = 255;
                    }
                    (void)h.w->cover_monitor(MonitorInfo{.x = double(h.x), .width = 960, .height = 1080});
                    (void)h.w->set_ignore_cursor_events(false);
                    if (auto st = h.w->set_backdrop(960, 1080, rgba); !st) return st.error();
                    if (auto st = h.w->show(); !st) return st.error();
                }
                // An empty string means the showing succeeded, matching how the driver reports
                // success.
                return left->set_focus().ok() ? "" : "focus failed";
            };
            // Ending a showing here means only turning cursor events off on both overlays; the
            // checks after each call expect the grab to end with it.
            auto withdraw = [&] {
                for (const auto& h : halves) (void)h.w->set_ignore_cursor_events(true);
            };
            // The pointer starts over the right half, so the key checks later prove keys follow
            // the focus and not the pointer.
            move(x, 1500, 500);
            if (auto e = present(); !e.empty()) return e;

            const ::Window lx = find_titled(x, DefaultRootWindow(x), "bx-left");
            const ::Window rx = find_titled(x, DefaultRootWindow(x), "bx-right");
            if (!lx || !rx) return "overlay X windows not found";
            // Both start at y 0, over the panel's rows, and both must be override-redirect rather
            // than managed.
            const Geometry want_left{0, 0, 960, 1080, true}, want_right{960, 0, 960, 1080, true};
            if (!wait_until([&] { return geometry_of(x, lx) == want_left && geometry_of(x, rx) == want_right; }))
                return "overlays at " + describe(geometry_of(x, lx)) + " and " + describe(geometry_of(x, rx));
            // The panel exists only when a manager was started with it; on a bare server this
            // check is skipped.
            if (::Window dock = find_titled(x, DefaultRootWindow(x), "bx-panel")) {
                const auto stack = stacking(x);
                // Index in the bottom-to-top list; the dock is compared through top_of since a
                // manager may frame it.
                auto at = [&](::Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
                if (at(lx) < at(top_of(x, dock)) || at(rx) < at(top_of(x, dock)))
                    return "an overlay is below the panel";
            }
            // Rows at y 10 lie inside the 40-pixel panel, so these pixels show the overlay colours
            // only if the overlays are above it; y 1075 checks the bottom edge.
            if (!wait_until([&] {
                    return root_pixel(x, 100, 10) == halves[0].colour && root_pixel(x, 1500, 10) == halves[1].colour &&
                           root_pixel(x, 100, 1075) == halves[0].colour &&
                           root_pixel(x, 1900, 1075) == halves[1].colour;
                }))
                return "the overlays do not cover the screen: " + std::to_string(root_pixel(x, 100, 10)) + " " +
                       std::to_string(root_pixel(x, 1500, 10));

            // The keyboard and pointer are held, and the keyboard focus is on the focused overlay.
            if (!wait_until([&] { return !keyboard_free(x) && !pointer_free(x); }))
                return "no grab while the overlays show";
            // The X focus must be the left overlay itself, not only its top-level.
            if (!wait_until([&] { return focus_of(x) == lx; })) return "the X focus is not on the focused overlay";
            // The shell's own focus query must agree with X: left focused, settings not.
            if (!yes(left->is_focused()) || yes(settings->is_focused()))
                return "the focus query disagrees with the X focus";

            // Keys go to the focused overlay's page wherever the pointer is.
            tap(x, XK_a);
            // KeyA must reach the left page though the pointer rests over the right half, at x
            // 1500.
            if (!wait_log("left", "key:KeyA")) return "a key never reached the focused page: " + dump_json(log("left"));
            if (has_prefix(log("right"), "key:")) return "a key reached the other page";

            // A registered shortcut fires although its passive grab cannot, and goes no further.
            if (auto st = app.shortcuts().register_shortcut("Control+Backquote"); !st) return st.error();
            key(x, XK_Control_L, true);
            tap(x, XK_grave);
            key(x, XK_Control_L, false);
            // A key after the shortcut proves the page still receives keys once the shortcut has
            // fired.
            tap(x, XK_b);
            if (!wait_log("left", "key:KeyB")) return "keys stopped after the shortcut";
            {
                std::lock_guard lock(keys.m);
                // Exactly one press and one release, so the shortcut neither missed nor doubled
                // its events.
                if (keys.pressed != 1 || keys.released != 1)
                    return "shortcut seen " + std::to_string(keys.pressed) + "/" + std::to_string(keys.released);
            }
            // The shortcut's key must be consumed by the shortcut and never reach the page.
            if (has(log("left"), "key:Backquote")) return "the shortcut's key reached the page";

            // A drag from the right overlay into the left one stays with the right one.
            move(x, 1500, 500);
            button(x, true);
            // The right overlay starts at root x 960, so a press at 1500 is client x 540.
            if (!wait_log("right", "down0@540")) return "press not seen: " + dump_json(log("right"));
            // The pointer crosses into the left half while the button is held.
            for (int px : {1200, 900, 600, 300}) move(x, px, 520);
            // Root x 300 minus the right overlay's 960 gives client x -660: the drag is still
            // reported to the right page, beyond its left edge.
            if (!wait_log("right", "drag@-660")) return "the drag left the pressed overlay: " + dump_json(log("right"));
            button(x, false);
            if (!wait_log("right", "up0@-660")) return "release not seen: " + dump_json(log("right"));
            if (has_prefix(log("left"), "down") || has_prefix(log("left"), "drag") || has_prefix(log("left"), "up"))
                return "the other overlay saw the drag: " + dump_json(log("left"));
            // Once the buttons are up, each overlay has the pointer over it again.
            move(x, 310, 500);
            button(x, true);
            button(x, false);
            if (!wait_log("left", "up0@310")) return "a click on the other overlay was lost: " + dump_json(log("left"));

            // Withdrawn mid-drag: the grab ends, the page sees its button come up at the press's point, and
            // the focus goes back to the window that had it.
            move(x, 320, 500);
            button(x, true);
            if (!wait_log("left", "down0@320")) return "press before withdrawing not seen";
            // Withdrawn while button 1 is down at client x 320.
            withdraw();
            // The release comes at the press's point, 320, because the real button is still down.
            if (!wait_log("left", "up0@320")) return "the held button was never released in the page";
            if (!keyboard_free(x) || !pointer_free(x)) return "the grab outlived the overlays";
            // Compared by top-level window, since the focus may land on a child of the settings
            // window or its frame.
            if (!wait_until([&] { return top_of(x, focus_of(x)) == top_of(x, settings_x); }))
                return "the focus did not go back";
            // Releasing the real button now leaves nothing held for the next steps.
            button(x, false);  // lands on whatever is below now

            // Another program's window has the focus this time, so a key released after the showing ends
            // goes to that program.
            const ::Window foreign = XCreateSimpleWindow(x, DefaultRootWindow(x), 100, 600, 200, 100, 0, 0, 0);
            XSelectInput(x, foreign, KeyPressMask | KeyReleaseMask);
            XMapWindow(x, foreign);
            XSync(x, False);
            if (!wait_until([&] {
                    XWindowAttributes a;
                    if (!XGetWindowAttributes(x, foreign, &a) || a.map_state != IsViewable) return false;
                    // Focus is set inside the wait, once the window is viewable, and retried until
                    // the server reports it.
                    XSetInputFocus(x, foreign, RevertToParent, CurrentTime);
                    XSync(x, False);
                    return focus_of(x) == foreign;
                }))
                return "another program's window could not take the focus";

            // The next showing starts afresh: its first press is a press in the page.
            if (auto e = present(); !e.empty()) return e;
            if (!wait_until([&] { return !keyboard_free(x); })) return "no grab the second time";
            move(x, 330, 500);
            button(x, true);
            button(x, false);
            // The first press after showing again must arrive in the page as a press at client x
            // 330.
            if (!wait_log("left", "down0@330")) return "the next press was no press: " + dump_json(log("left"));

            // A shortcut that ends the showing while its key is down: the key's release goes elsewhere,
            // yet its next press counts as a press again, not as the key repeating.
            {
                std::lock_guard lock(keys.m);
                // From here the shortcut's handler ends the showing while Control and the
                // backquote key are still down.
                keys.on_press = [&](App&) { withdraw(); };
            }
            key(x, XK_Control_L, true);
            key(x, XK_grave, true);
            // The second press is the one whose handler withdraws the overlays.
            if (!wait_until([&] {
                    std::lock_guard lock(keys.m);
                    return keys.pressed == 2;
                }))
                return "the shortcut did not fire the second time";
            // The grab must end while the key is still held down.
            if (!wait_until([&] { return keyboard_free(x); })) return "the grab outlived the overlays";
            key(x, XK_grave, false);
            key(x, XK_Control_L, false);
            // The release, which happens after the showing ends, must still be counted as the
            // second release.
            if (!wait_until([&] {
                    std::lock_guard lock(keys.m);
                    return keys.released == 2;
                }))
                return "the key's release was missed";
            {
                std::lock_guard lock(keys.m);
                // Cleared so the third press only counts and does not withdraw again.
                keys.on_press = nullptr;
            }
            key(x, XK_Control_L, true);
            tap(x, XK_grave);
            key(x, XK_Control_L, false);
            // A third press proves the key did not stay down inside the shell after its release
            // went elsewhere.
            if (!wait_until([&] {
                    std::lock_guard lock(keys.m);
                    return keys.pressed == 3;
                }))
                return "the key stayed down";

            // With the showing ended by the shortcut, the focus must return to the foreign window
            // that held it before.
            if (focus_of(x) != foreign) return "the focus did not go back to the other program";
            XDestroyWindow(x, foreign);
            XSync(x, False);
            // Teardown: hide overlays, drop shortcuts and destroy every window; an empty return
            // marks success.
            for (const auto& h : halves) (void)h.w->hide();
            (void)app.shortcuts().unregister_all();
            for (auto& w : app.windows()) (void)w->destroy();
            return "";
        });
        return {};
    });
    // run() returns only after the driver's steps are done; the driver's error is checked after
    // it.
    auto shell = make_gtk_shell(std::move(builder).spec(), test_context());
    ASSERT_TRUE(shell) << shell.error();
    const int code = (*shell)->run();
    ASSERT_EQ(driver_error, "");
    EXPECT_EQ(code, 0);
}

// A global shortcut's key grab is active while its handler runs; the window that has the focus keeps
// answering so.
TEST(OverlayInput, FocusQueryHoldsWhileAShortcutKeyIsDown) {
    // A separate socket path so this test's automation socket never meets the first test's.
    const std::string socket = (scratch / "focus.sock").string();
    ::setenv("BREVIX_TEST_SOCKET", socket.c_str(), 1);
    std::mutex m;
    std::string driver_error;
    // One entry per press of the shortcut, recorded by its handler under m.
    std::vector<int> answers;  // 1 focused, 0 not, -1 failed
    Builder builder;
    builder.global_shortcuts([&](App& app, const std::string&, ShortcutState state) {
        if (state != ShortcutState::pressed) return;
        auto w = app.get_window("settings");
        // If the settings window is gone the answer is a failure, recorded as -1.
        auto focused = w ? w->is_focused() : Result<bool>(fail("gone"));
        std::lock_guard lock(m);
        answers.push_back(focused.ok() ? int(*focused) : -1);
    });
    builder.setup([&](App& app) -> Status {
        if (auto w = app.create_window(plain_window("settings")); !w) return fail(w.error());
        spawn_driver(app, m, driver_error, [&app, &m, &answers]() -> std::string {
            auto x_owner = open_x();
            Display* x = x_owner.get();
            if (!x) return "no X display";
            auto settings = app.get_window("settings");
            // Focus is requested and retried until the query agrees, since nothing else gives a
            // new window the focus.
            if (!wait_until([&] {
                    (void)settings->set_focus();
                    return yes(settings->is_focused());
                }))
                return "the window never got the focus";
            if (auto st = app.shortcuts().register_shortcut("Control+Backquote"); !st) return st.error();
            key(x, XK_Control_L, true);
            key(x, XK_grave, true);  // held: the grab stays active until the handler has answered
            // Waits under m for the handler's answer while the key is held down.
            const bool answered = wait_until([&] {
                std::lock_guard lock(m);
                return !answers.empty();
            });
            key(x, XK_grave, false);
            key(x, XK_Control_L, false);
            // Keys are released before this check, so a failed wait leaves no key down on the
            // server.
            if (!answered) return "the shortcut never fired";
            (void)app.shortcuts().unregister_all();
            (void)settings->destroy();
            return "";
        });
        return {};
    });
    auto shell = make_gtk_shell(std::move(builder).spec(), test_context());
    ASSERT_TRUE(shell) << shell.error();
    const int code = (*shell)->run();
    ASSERT_EQ(driver_error, "");
    EXPECT_EQ(code, 0);
    // Exactly one press must have been answered, and that answer must be focused.
    EXPECT_EQ(answers, std::vector<int>{1});
}

// ------------------------------------------------------------------------------- window manager, panel

pid_t wm_pid = 0;
// Owns the panel window for the whole run; the connection stays open until main resets it after
// the tests.
XDisplay panel_display(nullptr, XCloseDisplay);

// Returns -1 when the work area is missing or short; otherwise the y of the first desktop's area,
// which the panel should push to 40.
long workarea_top(Display* x) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Format-32 properties come back from Xlib as an array of long, so index 1 is read as a long.
    long top = -1;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                           &type, &format, &n, &after, &data) == Success &&
        data && n >= 4 && format == 32)
        top = reinterpret_cast<long*>(data)[1];
    if (data) XFree(data);
    return top;
}

// A window manager redirects the root window's children. Read from the masks every client selected: trying
// to select the redirect ourselves would hold it for a moment, and a manager starting then is refused.
bool redirect_taken(Display* x) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x, DefaultRootWindow(x), &a) && (a.all_event_masks & SubstructureRedirectMask) != 0;
}

// A manager announces itself by setting this root property to one window; its presence alone
// counts here.
bool wm_running(Display* x) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), 0,
                                          1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
                       data && n == 1;
    if (data) XFree(data);
    return found;
}

// A panel as desktops have one: a dock window along the top that reserves its height.
void make_panel(Display* x) {
    // The panel spans the whole screen width, 40 pixels high, at the top-left.
    const int width = DisplayWidth(x, DefaultScreen(x));
    XSetWindowAttributes a{};
    a.background_pixel = panel_colour;
    ::Window w = XCreateWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(width), panel_height, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
    XStoreName(x, w, "bx-panel");
    XClassHint klass{const_cast<char*>("bx-panel"), const_cast<char*>("BxPanel")};
    XSetClassHint(x, w, &klass);
    XWMHints hints{};
    // Input hint False asks the manager not to give the panel the keyboard focus.
    hints.flags = InputHint | StateHint;
    hints.input = False;
    hints.initial_state = NormalState;
    XSetWMHints(x, w, &hints);
    Atom dock = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    // In the partial-strut layout index 2 reserves the top edge and indices 8 and 9 give its x
    // range, 0 to width - 1; the plain strut takes only the first four values.
    long strut[12] = {0, 0, panel_height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    // In the desktop property this value means the panel shows on every desktop.
    long all_desktops = 0xFFFFFFFF;
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&all_desktops), 1);
    XMapWindow(x, w);
    XSync(x, False);
}

// Runs the command through sh; exec makes wm_pid the manager itself, so SIGTERM in main reaches
// it. Output and errors go to wm.log, input comes from /dev/null.
bool start_window_manager(const std::string& command) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = (scratch / "wm.log").string();
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    const std::string line = "exec " + command;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    const int r = posix_spawn(&wm_pid, "/bin/sh", &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (r != 0) return false;
    // This connection is kept in panel_display, so the panel made on it survives until main ends.
    panel_display = open_x();
    Display* x = panel_display.get();
    // Up to 60 seconds for a manager that both announces itself and holds the redirect.
    if (!x || !wait_until([&] { return wm_running(x) && redirect_taken(x); }, {.deadline = std::chrono::seconds(60)}))
        return false;
    // Openbox leaves a window of this process unmapped (not found why), so it runs without the panel.
    if (const char* panel = std::getenv("BX_TEST_PANEL"); panel && std::string(panel) == "none") return true;
    make_panel(x);
    // The panel counts as set up only when the manager's work area starts below it, 40 pixels
    // down, within 30 seconds.
    return wait_until([&] { return workarea_top(x) == panel_height; }, {.deadline = std::chrono::seconds(30)});
}

}  // namespace

// Without BX_TEST_WM, or with it empty, the tests run on the bare X server with no manager and no
// panel.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bx::testing::ScratchEnv env;
    if (!env.make_root("bx-overlay-test")) return 1;
    scratch = env.root();
    env.set_home_here();
    const char* wm = std::getenv("BX_TEST_WM");
    // On failure the manager's log goes to stderr and a started manager is signalled before
    // exiting with 1.
    if (wm && *wm && !start_window_manager(wm)) {
        std::fprintf(stderr, "window manager \"%s\" did not come up with the panel\n", wm);
        std::ifstream log(scratch / "wm.log");
        std::cerr << log.rdbuf();
        if (wm_pid > 0) ::kill(wm_pid, SIGTERM);
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    // Closing the panel's connection before stopping the manager; the manager is then signalled
    // and reaped.
    panel_display.reset();
    if (wm_pid > 0) {
        ::kill(wm_pid, SIGTERM);
        ::waitpid(wm_pid, nullptr, 0);
    }
    return result;
}
