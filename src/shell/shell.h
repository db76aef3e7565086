// The seam between Brevix and the desktop: windows with web views, the command bridge, the main loop,
// workers and timers, shared state and the registered services. Nothing above this header includes GTK,
// X11, Wayland or WebKit; tests drive the logic through fakes of these interfaces. It is stated so that
// an X11 and a Wayland backend can both honour it: positions of windows are hints, screen overlays are
// addressed by monitor, and monitors are laid out in logical pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace bx::shell {

class App;
class Tray;
class ShortcutService;
class Autostart;
class Clipboard;
class Dialogs;
class Monitors;
class Notifier;

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// ---------------------------------------------------------------------------------------------- monitors

// One monitor of the desktop's layout.
struct MonitorInfo {
    std::uint32_t id = 0;  // stable for the session (X11: the RandR monitor's name atom); overlays are named by it
    std::string name{};    // the connector, "DP-1"
    double x = 0, y = 0, width = 0, height = 0;  // logical pixels of the desktop layout
    double scale = 1;                            // device pixels per logical pixel
    bool primary = false;
};

// ---------------------------------------------------------------------------------------------- windows

enum class WindowKind {
    normal,
    // Covers one monitor during a capture (`Window::cover_monitor`): the desktop must not move, stack or
    // decorate it, and it takes the pointer and keyboard while shown.
    screen_overlay,
};

// Presets write these with designated initialisers, in this order.
struct WindowOptions {
    std::string label{};
    WindowKind kind = WindowKind::normal;
    std::string url = "index.html";  // page path on the page origin, may carry "#fragment"
    std::string title{};
    double width = 800;  // logical pixels unless physical is set
    double height = 600;
    double min_width = 0, min_height = 0;
    std::optional<double> x{}, y{};  // a hint, as `set_position`
    bool physical = false;           // size and position are physical pixels
    bool center = false;
    bool resizable = true;
    bool minimizable = true;  // the window manager offers to minimise it
    bool maximizable = true;  // ... and to maximise it
    bool decorations = true;
    bool transparent = false;  // the web view's background is transparent
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focused = true;
    // false: the page is painted on the CPU into one buffer shared with the window, without the GPU
    // compositor's window-sized surfaces (several of them, each as large as the window).
    bool compositing = true;
    std::string init_script{};  // runs at document start, after the page API
};

// Every method may be called from any thread: off the main thread the call is carried over to it and
// waited for. After the window is destroyed every operation fails with "window destroyed".
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Status unminimize() = 0;
    virtual Status close() = 0;    // as if the user closed it: may be vetoed by the page
    virtual Status destroy() = 0;  // unconditional
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Status set_title(const std::string& title) = 0;
    // Physical pixels. Hints for ordinary windows: a Wayland compositor places windows itself and may
    // ignore both.
    virtual Status set_size(double width, double height) = 0;
    virtual Status set_position(double x, double y) = 0;
    // A screen overlay only: lays it exactly over the monitor, above everything else.
    virtual Status cover_monitor(const MonitorInfo& monitor) = 0;
    virtual Status set_ignore_cursor_events(bool ignore) = 0;  // click-through
    virtual Result<double> scale_factor() = 0;
    virtual Status eval(const std::string& script) = 0;  // fire and forget
    // An RGBA image painted beneath the (transparent) web view; null pixels remove it.
    virtual Status set_backdrop(std::uint32_t width, std::uint32_t height, SharedBytes rgba) = 0;
    // Until the page paints its top-left pixel at least `alpha` opaque, the window shows the backdrop
    // darkened by black at `alpha` and none of the page. A page that dims the backdrop by the same amount
    // then takes over seamlessly, and a window just shown is dim at once instead of after the page's first
    // frame. 0 ends the hold.
    virtual Status hold_backdrop_dim(double alpha) = 0;
    // While on, a close request (title bar, `close()`) goes to the page as "bx://close-requested"
    // instead of closing the window; the page then destroys the window itself or keeps it.
    virtual Status set_close_intercept(bool on) = 0;
};
using WindowPtr = std::shared_ptr<Window>;

// -------------------------------------------------------------------------------------------- commands

// One command call from a page. The label of the calling window is taken from the web view the request
// came through, never from the page.
struct Invocation {
    std::string command;
    std::string window_label;
    bool raw = false;                            // raw byte body instead of JSON arguments
    Json args = Json::object();                  // JSON arguments (raw == false)
    std::map<std::string, std::string> headers;  // lower-case names
    SharedBytes body;                            // raw body (raw == true); never null
};

struct Reply {
    enum class Kind { json, raw, error };
    Kind kind = Kind::json;
    Json json;
    SharedBytes bytes;
    std::string error;

    static Reply ok(Json value) { return Reply{Kind::json, std::move(value), nullptr, {}}; }
    static Reply raw_bytes(SharedBytes b) { return Reply{Kind::raw, nullptr, std::move(b), {}}; }
    static Reply fail(std::string text) { return Reply{Kind::error, nullptr, nullptr, std::move(text)}; }
};

// Answers the page's pending call. Thread-safe; the first call counts, later ones are ignored.
using Responder = std::function<void(Reply)>;

// Returns false to decline a command it does not know; the shell then answers with its own not-found error.
using CommandHandler = std::function<bool(App&, Invocation&&, Responder)>;

// ------------------------------------------------------------------------------------------ other events

enum class WindowEvent { close_requested, destroyed, focused, unfocused };
using WindowEventHandler = std::function<void(App&, const std::string& label, WindowEvent)>;
using MenuEventHandler = std::function<void(App&, const std::string& id)>;
using SetupHook = std::function<Status(App&)>;
using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

enum class ShortcutState { pressed, released };
// Called for every press (on the main thread) and release (on any thread) of a registered shortcut.
using ShortcutHandler = std::function<void(App&, const std::string& accelerator, ShortcutState)>;

// ------------------------------------------------------------------------------------ application handle

class App {
public:
    virtual ~App() = default;

    // Shared state registered with the builder: one object per type, alive as long as the process.
    template <class T>
    T& state() {
        return *static_cast<T*>(state_ptr(typeid(T)));
    }
    // The same, or null when no object of the type was registered.
    template <class T>
    T* find_state() {
        return static_cast<T*>(state_ptr(typeid(T)));
    }

    virtual Result<WindowPtr> create_window(const WindowOptions& options) = 0;
    virtual WindowPtr get_window(const std::string& label) = 0;  // null when none
    virtual std::vector<WindowPtr> windows() = 0;

    // Main thread: runs now when called there, else queued (FIFO). Returns false after the loop has ended.
    virtual bool run_on_main(std::function<void()> task) = 0;
    // Runs on the main thread and waits for it; false when it could not run.
    bool run_on_main_wait(std::function<void()> task);

    // Worker pool for jobs that may block; timers hand their job to the pool when due.
    virtual void spawn(std::function<void()> job) = 0;
    virtual void spawn_after(std::chrono::milliseconds delay, std::function<void()> job) = 0;

    // Asks the loop to exit with the code.
    virtual void exit(int code) = 0;

    // Dispatches the event with its payload to every live page.
    virtual Status emit(const std::string& event, const Json& payload) = 0;

    // The primary monitor, else the first.
    virtual Result<MonitorInfo> primary_monitor() = 0;

    virtual Tray& tray() = 0;
    virtual ShortcutService& shortcuts() = 0;
    virtual Autostart& autostart() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual Monitors& monitors() = 0;
    virtual Notifier& notifier() = 0;

    // Product identity from the application configuration.
    virtual const std::string& product_name() const = 0;
    virtual const std::string& version() const = 0;
    // Settings of a plug-in service from the application configuration ("updater"); null when none.
    virtual Json plugin_settings(const std::string& name) {
        (void)name;
        return nullptr;
    }

protected:
    virtual void* state_ptr(std::type_index type) = 0;
};

// A task dropped unrun (the loop ended) breaks the promise, so the waiter never hangs.
inline bool App::run_on_main_wait(std::function<void()> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!run_on_main([task = std::move(task), done = std::move(done)]() mutable {
            task();
            done->set_value();
        }))
        return false;
    try {
        future.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace bx::shell
