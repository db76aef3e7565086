// Desktop services reached through the application handle. Each has one real implementation over
// GTK/X11 in this folder and fakes in the tests.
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
};

// --- global shortcuts --------------------------------------------------------------------------------

struct Accelerator {
    std::uint32_t modifiers = 0;  // Modifier bits
    std::string code;             // physical key name as in KeyboardEvent.code, e.g. "Backquote"
    bool operator==(const Accelerator&) const = default;
};
enum Modifier : std::uint32_t { mod_shift = 1, mod_control = 2, mod_alt = 4, mod_super = 8 };

class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Parses "Control+Backquote" and the like, or says what is wrong with the text.
    virtual Result<Accelerator> parse(const std::string& text) = 0;
    virtual Status register_shortcut(const std::string& text) = 0;
    virtual Status unregister_shortcut(const std::string& text) = 0;
    virtual Status unregister_all() = 0;
    virtual bool is_registered(const std::string& text) = 0;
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
    // Makes the bitmap file when a client first asks for it (main thread; empty when it cannot be made).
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

// --- monitors ----------------------------------------------------------------------------------------

// An RGBA copy of screen pixels: rows top-down without gaps, bytes R, G, B, A, every pixel opaque.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SharedBytes pixels;
};

// One capture's private link to the screen, made and used on one thread and closed when destroyed.
class GrabSession {
public:
    virtual ~GrabSession() = default;
    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
    // Copies the monitor's rectangle of the virtual screen.
    virtual Result<RgbaImage> grab(const MonitorInfo& monitor) = 0;
    // The desktop window that has the keyboard focus now, or 0; handed back to `Monitors::focus_window`.
    virtual std::uint64_t focused_window() { return 0; }
};

class Monitors {
public:
    virtual ~Monitors() = default;
    virtual Result<std::vector<MonitorInfo>> list() = 0;
    virtual Result<std::unique_ptr<GrabSession>> open_grab_session() { return fail("screen grab unavailable"); }
    // Gives the keyboard focus back to a window that a grab session reported. Any thread.
    virtual Result<void> focus_window(std::uint64_t) { return fail("focus unavailable"); }
};

}  // namespace bx::shell
