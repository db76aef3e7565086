// Editor windows and the registry of their images, the editor's commands, and opening image files into
// a new editor window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.h"
#include "base/percent.h"
#include "base/pixel_image.h"
#include "base/result.h"
#include "shell/shell.h"

namespace bx {

// What the file system tells of a file's contents without reading them: the same stamp, the same bytes.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& path);

// The rows of an image still being decoded as its window opens: a band of rows is answered once those
// rows are in. Any thread.
class ArrivingRows {
public:
    // The first `rows` rows are final.
    void arrived(std::uint32_t rows);
    // No more rows come.
    void failed();
    // Waits until the first `rows` rows are in: false when they never come.
    bool wait(std::uint32_t rows);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t rows_ = 0;
    bool failed_ = false;
};

// What one editor window shows. The pixels are shared and never change, so readers take a reference
// under the registry lock and use it after unlocking. Once the page has every row and has shown its window,
// the pixels give way to the file they were decoded from, while it stays as it was, else to `packed`, the
// same image as PNG: a reloaded page gets them back from either.
struct EditorSession {
    PixelImage image;  // width and height always; the pixels null while packed
    shell::SharedBytes packed;
    std::string file;  // the opened file, with its stamp as decoded
    FileStamp stamp;
    std::string title;
    double scale = 1;    // image pixels per screen point; finite and > 0
    std::string notice;  // shown by the page once it has the image, e.g. why a capture came here
    bool shown = false;  // the window has been shown (its page had the image ready, or it waited too long)
    // The window's inner size as built (logical pixels): the page lays its image out for it while still
    // hidden, and paints the rows as they arrive.
    double view_width = 0, view_height = 0;
    // While an opened file is still decoded: its rows as they come into `image`.
    std::shared_ptr<ArrivingRows> arriving;
};

// The editor windows' images and save-as grants, and the counter that numbers the windows: application
// state (`app.state<EditorSessions>()`), registered at start-up. Every member may be called from any thread.
class EditorSessions {
public:
    // "editor-{n}" with n counting from 1; a number taken is never given again.
    std::string next_label();
    void insert(const std::string& label, EditorSession session);
    // Forgets the window's image and any save-as grant of it; nothing when there is none.
    void drop(const std::string& label);
    // A copy of the entry's title, scale and notice and a reference to its pixels, or none.
    std::optional<EditorSession> find(const std::string& label) const;
    std::vector<std::string> labels() const;
    std::size_t count() const;
    // Marks the window shown; false when it already was or has no entry.
    bool mark_shown(const std::string& label);
    bool shown(const std::string& label) const;

    // The pixels were decoded from this file, which had this stamp: they can come from it again.
    void keep_file(const std::string& label, std::string path, FileStamp stamp);
    // The entry's pixels, still held, give way to `png` (the same image), which the entry keeps from now
    // on, or to its file when `png` is null; false when the entry is gone, holds other pixels or none, or
    // has neither.
    bool pack(const std::string& label, const shell::SharedBytes& pixels, shell::SharedBytes png);
    // The entry's pixels, unpacked from its PNG or file first when it holds none (a file changed since is
    // not the image): one thread decodes at a time, the others then find the pixels back. The entry keeps
    // them until the page shows its window again.
    Result<PixelImage> pixels(const std::string& label);

    // Save-as grants: the path last chosen in a window's save dialog, usable once by that window's write.
    // `shown` is the path as the page got it (invalid UTF-8 replaced), `real` the file system's bytes.
    void grant_write_path(const std::string& label, const std::string& shown, const std::string& real);
    // The real path when `path` equals the window's shown grant byte for byte; the grant is used up either
    // way.
    std::optional<std::string> take_write_grant(const std::string& label, const std::string& path);

private:
    struct WriteGrant {
        std::string shown;  // the path as the page has it
        std::string real;   // the file system's bytes
    };
    mutable std::mutex mutex_;
    std::mutex unpack_mutex_;  // held while an entry's PNG or file is decoded; `mutex_` is taken inside it
    std::map<std::string, EditorSession, std::less<>> sessions_;
    std::map<std::string, WriteGrant, std::less<>> write_grants_;
    std::atomic<std::uint32_t> counter_{1};
};

// --- window size ---------------------------------------------------------------------------------------

// Height the editor page spends around the image: its three bars (50 + 40 + 30 px) and the image frame's
// 24 px margins above and below. Its fit zoom shows 100 % only with this much room (and 48 px sideways).
inline constexpr double editor_chrome_height = 50 + 40 + 30 + 48;
inline constexpr double editor_chrome_width = 48;
inline constexpr double editor_min_width = 640, editor_min_height = 400;

struct WindowSize {
    double width = 0, height = 0;  // logical pixels
};

// Scale used for an editor: the given one when finite and > 0, else 1.
double effective_editor_scale(double scale);
// The initial inner size; `primary` is the primary monitor (physical size and scale factor) or none.
WindowSize editor_window_size(std::uint32_t width, std::uint32_t height, double scale,
                              const std::optional<shell::MonitorInfo>& primary);
// "{name} — {w} × {h}".
std::string editor_title(std::string_view name, std::uint32_t width, std::uint32_t height);

// --- registry ------------------------------------------------------------------------------------------

// Stores the image under a new "editor-{n}" label and builds its window, hidden until its page has the
// image ready to paint (`editor_show`, or `editor_show_deadline` at the latest). Worker threads; the shell
// carries the window work to the main thread. On failure the entry is dropped and the shell's text
// returned. `notice`, when given, is shown by the page as an error once the image is there.
// `png`, when given, is the image already encoded as PNG (a capture copied to the clipboard): it serves as
// the packed form, not encoded again.
// `arriving`, when given, tells when the image's rows are in: the window opens while they are decoded.
Result<shell::WindowPtr> open_editor_window(shell::App& app, PixelImage image, double scale, const std::string& name,
                                            const std::string& notice = {}, shell::SharedBytes png = {},
                                            std::shared_ptr<ArrivingRows> arriving = {});
// Shows an editor window and gives it the focus, once: its page has the image ready to paint.
void show_editor_window(shell::App& app, const std::string& label);
// The page has every row and has shown its window: the pixels are let go, on a worker, for the file they
// were decoded from, the PNG the image came with, or else a PNG made of them.
void pack_editor_image(shell::App& app, const std::string& label);
// Focuses an editor window that is shown; one still hidden gets the focus when it is shown.
void focus_editor_window(shell::App& app, const std::string& label);
inline constexpr std::chrono::seconds editor_show_deadline{10};

void drop_editor_session(shell::App& app, const std::string& label);
std::optional<EditorSession> find_editor_session(shell::App& app, const std::string& label);

// --- raw-image requests ----------------------------------------------------------------------------------

// An unsigned 32-bit decimal header value ("+" and leading zeros allowed), or "missing {name} header".
Result<std::uint32_t> header_number(const shell::Invocation& call, std::string_view name);
// The request's body as an image of the header size. The body has fully arrived before anything is
// decided; its bytes become the image without a copy.
Result<PixelImage> read_raw_image_body(const shell::Invocation& call);
// The x-path header's target path: "missing x-path header", `nul_path_error` or "choose a .png or .jpg
// file name".
Result<std::string> write_target_path(const shell::Invocation& call);
// The chosen save-as path with "." and `ext` appended when it has no extension (a trailing "." counts).
std::string with_default_extension(const std::string& path, std::string_view ext);

inline constexpr const char* nul_path_error = "a file path cannot contain a NUL character";
inline constexpr const char* not_chosen_path_error =
    "this file was not chosen in the Save As dialog of this window; choose it with Save As";

// --- opening image files ---------------------------------------------------------------------------------

// Open-file dialog owned by the window labelled `owner` (none when empty); a chosen file is decoded on a
// thread of its own and opened. `closed` runs on the main thread once the dialog has closed.
void pick_image_for_editor(shell::App& app, const std::string& owner = {}, std::function<void()> closed = {});
// Starts the decoding thread for a chosen file (main thread).
void open_image_in_background(shell::App& app, std::string path);
// The decoding thread's body: decode, open the editor window, or post the error's message box.
void open_image_thread(shell::App& app, std::string path);
void show_open_image_error(shell::App& app, const std::string& text);

// `editor_info`, `editor_image`, `editor_show`, `editor_copy`, `editor_save`, `editor_write`, `editor_pick_path`,
// `open_image_in_editor`.
void add_editor_commands(CommandTable& table);

}  // namespace bx
