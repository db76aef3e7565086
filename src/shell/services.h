// Desktop services reached through the application handle, stated in what the features need of a
// desktop so that X11 and Wayland backends can both honour them. The backends live in shell/gtk (shared
// GTK code, x11/ and wayland/ beside it); the tests have fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace bx::shell {

// --- tray --------------------------------------------------------------------------------------------

struct MenuItem {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    std::string accelerator;
};

enum class TrayClick { left, right, middle, double_left };
using TrayClickHandler = std::function<void(App&, TrayClick)>;

// All methods run on the main thread.
class Tray {
public:
    virtual ~Tray() = default;
    virtual Status build(const std::string& id, const std::string& tooltip, std::vector<MenuItem> menu,
                         MenuEventHandler on_menu, TrayClickHandler on_click) = 0;
    virtual bool exists(const std::string& id) = 0;
    virtual Status set_visible(bool visible) = 0;
    virtual Status set_item_text(const std::string& item_id, const std::string& text) = 0;
    // The icon's image (RGBA, rows top-down), given before `build`; without one the icon has no image.
    virtual Status set_icon(std::uint32_t, std::uint32_t, SharedBytes) { return {}; }
    // Whether a tray host on the desktop shows our icon; nothing when that cannot be told.
    virtual std::optional<bool> host_available() { return std::nullopt; }
};

// --- global shortcuts --------------------------------------------------------------------------------

struct Accelerator {
    std::uint32_t modifiers = 0;  // Modifier bits
    std::string code;             // physical key name as in KeyboardEvent.code, e.g. "Backquote"
    bool operator==(const Accelerator&) const = default;
};
enum Modifier : std::uint32_t { mod_shift = 1, mod_control = 2, mod_alt = 4, mod_super = 8 };

// How a registered shortcut reaches Brevix.
enum class ShortcutRoute {
    grabbed,          // Brevix receives the key itself
    desktop_binding,  // Brevix keeps a desktop keybinding that runs `brevix --capture`; detail says where
    user_binding,     // the user must bind it; detail is the exact line or step
    unavailable,      // detail says why
};

struct ShortcutStatus {
    ShortcutRoute route = ShortcutRoute::unavailable;
    std::string detail;
    bool operator==(const ShortcutStatus&) const = default;
};

// Told on the main thread when a service's status changes after the call that set it up returned (a
// desktop that answers later).
using ShortcutStatusListener = std::function<void(const ShortcutStatus&)>;

class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Parses "Control+Backquote" and the like, or says what is wrong with the text.
    virtual Result<Accelerator> parse(const std::string& text) = 0;
    virtual Status register_shortcut(const std::string& text) = 0;
    virtual Status unregister_shortcut(const std::string& text) = 0;
    virtual Status unregister_all() = 0;
    virtual bool is_registered(const std::string& text) = 0;
    // How the program's shortcut reaches it: the last one registered other than plain Escape (which a
    // capture takes while its overlay shows). Main thread.
    virtual ShortcutStatus status() = 0;
};

// --- notifications -----------------------------------------------------------------------------------

// A short message shown beside whatever the user is doing, for what Brevix must tell without a window of
// its own (a shortcut that could not be set up at login).
class Notifier {
public:
    virtual ~Notifier() = default;
    // Main thread; does not wait for the desktop. `on_click` runs on the main thread when the user clicks
    // the notification (maybe never); `done` runs there exactly once, with an error when no notification
    // service took it.
    virtual void notify(const std::string& title, const std::string& text, std::function<void()> on_click,
                        std::function<void(Status)> done) = 0;
};

// --- start at login ----------------------------------------------------------------------------------

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

// --- clipboard ---------------------------------------------------------------------------------------

// An image as the clipboard offers it, already encoded: "image/png", then "image/bmp" when it has a bitmap
// form.
struct ClipboardImage {
    SharedBytes png;
    // Makes the bitmap file each time a client asks for it (main thread; empty when it cannot be made).
    // Unset: no bitmap is offered.
    std::function<Bytes()> bmp;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Any thread; done on the main thread.
    virtual Status set_image(ClipboardImage image) = 0;
    // Main thread, after the loop has ended: hands our content to a clipboard manager, if one runs, so it
    // outlives the process.
    virtual void store() {}
};

// --- dialogs ------------------------------------------------------------------------------------------
// A dialog holds up only the window it belongs to (its owner, named by label; none when empty): every
// other window, and the main loop, go on while it is open. The answer comes later, on the main thread,
// exactly once.

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

// The chosen path, or nothing for a cancel or a dialog that could not be shown. Chosen paths are the
// file system's own bytes, which need not be valid UTF-8.
using PathAnswer = std::function<void(std::optional<std::string>)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void pick_folder(const std::string& owner, const std::string& title, const std::string& start_dir,
                             PathAnswer answer) = 0;
    virtual void open_file(const std::string& owner, const std::string& title, const std::vector<FileFilter>& filters,
                           PathAnswer answer) = 0;
    virtual void save_file(const std::string& owner, const std::string& title, const std::string& start_dir,
                           const std::string& file_name, const std::vector<FileFilter>& filters, PathAnswer answer) = 0;
    // Titled with the product name; the text is shown as plain text. Belongs to no window.
    virtual void message(const std::string& text) = 0;
    // Closes every open dialog, answering each as cancelled: the program is ending. Main thread.
    virtual void close_all() {}
    // Starts a program by argument list without a shell, not waited for.
    virtual Status spawn_detached(const std::vector<std::string>& argv) = 0;
};

// --- monitors and their pixels ---------------------------------------------------------------------

// An RGBA copy of screen pixels: rows top-down without gaps, bytes R, G, B, A, every pixel opaque.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SharedBytes pixels;
};

// What had the keyboard focus when the pixels were taken, in the backend's own terms; empty when there
// is nothing to hand back (or the desktop hands it back by itself).
using FocusToken = std::string;

struct MonitorShot {
    MonitorInfo monitor;
    RgbaImage image;  // device pixels
};

struct DesktopShot {
    std::vector<MonitorShot> monitors;
    FocusToken focus;
};

// Answered exactly once, on a thread that may block (never the main thread).
using ShotAnswer = std::function<void(Result<DesktopShot>)>;

// Whether the desktop lets Brevix read the screen, as far as it tells without asking the person.
enum class ScreenAccess {
    allowed,          // a grab takes the pixels without a question
    will_ask,         // the desktop asks the person once, at the first grab
    refused,          // the person or the desktop's settings refused: text says how to allow it
    no_capture_path,  // nothing on this desktop gives a program the screen's pixels: text says what is missing
};
struct ScreenAccessState {
    ScreenAccess access = ScreenAccess::allowed;
    std::string text;  // plain words for the person
};

class Monitors {
public:
    virtual ~Monitors() = default;
    // The layout now. Any thread.
    virtual Result<std::vector<MonitorInfo>> list() = 0;
    // The pixels of every monitor at once, taken asynchronously (a portal call or a compositor frame may
    // come first, and a one-time permission question). A failure's text is plain and final, shown after
    // "Capture failed:" ("not allowed: …", "no capture path on this desktop: …"). Any thread but the
    // main thread; a backend may answer before it returns, on the calling thread.
    virtual void grab_all(ShotAnswer done) = 0;
    // Gives the keyboard focus back to what a shot reported. Any thread.
    virtual Status restore_focus(const FocusToken& token) = 0;
    // The monitor under the pointer; nothing where the desktop does not tell. Main thread.
    virtual std::optional<std::uint32_t> monitor_under_pointer() = 0;
    // What `grab_all` would meet, asked without any dialog. Any thread but the main thread: it may ask the
    // desktop and wait a little.
    virtual ScreenAccessState access() { return {}; }
};

}  // namespace bx::shell
