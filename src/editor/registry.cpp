#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "app/window_labels.h"
#include "editor/decode.h"
#include "editor/editor.h"
#include "output/decoders.h"
#include "output/encoders.h"

namespace bx {

double effective_editor_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

WindowSize editor_window_size(std::uint32_t width, std::uint32_t height, double scale,
                              const std::optional<shell::MonitorInfo>& primary) {
    double avail_w = 1440, avail_h = 900;
    if (primary) {  // logical pixels already
        avail_w = primary->width * 0.92;
        avail_h = primary->height * 0.88;
    }
    const double s = effective_editor_scale(scale);
    const double wanted_w = width / s + editor_chrome_width;
    const double wanted_h = height / s + editor_chrome_height;
    return {std::min(avail_w, std::max(820.0, wanted_w)), std::min(avail_h, std::max(520.0, wanted_h))};
}

std::string editor_title(std::string_view name, std::uint32_t width, std::uint32_t height) {
    return std::string(name) + " \u2014 " + std::to_string(width) + " \u00d7 " + std::to_string(height);
}

void ArrivingRows::arrived(std::uint32_t rows) {
    {
        std::lock_guard lock(mutex_);
        rows_ = std::max(rows_, rows);
    }
    changed_.notify_all();
}

void ArrivingRows::failed() {
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    changed_.notify_all();
}

bool ArrivingRows::wait(std::uint32_t rows) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return rows_ >= rows || failed_; });
    return rows_ >= rows;
}

std::string EditorSessions::next_label() { return editor_label(counter_.fetch_add(1)); }

void EditorSessions::insert(const std::string& label, EditorSession session) {
    std::lock_guard lock(mutex_);
    sessions_.insert_or_assign(label, std::move(session));
}

void EditorSessions::drop(const std::string& label) {
    EditorSession gone;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(label); it != sessions_.end()) {
            gone = std::move(it->second);
            sessions_.erase(it);
        }
        write_grants_.erase(label);
    }
    // The pixels are released here, outside the lock (unless a reply still holds them).
}

std::optional<EditorSession> EditorSessions::find(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(label);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;  // copies title, scale and notice; the pixels are shared, not copied
}

std::vector<std::string> EditorSessions::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, session] : sessions_) out.push_back(label);
    return out;
}

std::size_t EditorSessions::count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

bool EditorSessions::mark_shown(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(label);
    if (it == sessions_.end() || it->second.shown) return false;
    it->second.shown = true;
    return true;
}

bool EditorSessions::shown(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(label);
    return it != sessions_.end() && it->second.shown;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void EditorSessions::keep_file(const std::string& label, std::string path, FileStamp stamp) {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(label); it != sessions_.end()) {
        it->second.file = std::move(path);
        it->second.stamp = stamp;
    }
}

bool EditorSessions::pack(const std::string& label, const shell::SharedBytes& pixels, shell::SharedBytes png) {
    shell::SharedBytes gone;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(label);
        if (it == sessions_.end() || !pixels || it->second.image.pixels != pixels) return false;
        if (!png && it->second.file.empty()) return false;
        if (png) it->second.packed = std::move(png);
        gone = std::move(it->second.image.pixels);
        it->second.image.pixels = nullptr;
    }
    return true;  // the pixels are released here, outside the lock (unless a reply still holds them)
}

Result<PixelImage> EditorSessions::pixels(const std::string& label) {
    // The image as held, or what to unpack it from.
    auto look = [&](EditorSession& from) -> Result<PixelImage> {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(label);
        if (it == sessions_.end() || !(it->second.image.pixels || it->second.packed || !it->second.file.empty()))
            return fail("image not found");
        from.packed = it->second.packed;
        from.file = it->second.file;
        from.stamp = it->second.stamp;
        return it->second.image;
    };
    EditorSession from;
    auto held = look(from);
    if (!held || held->pixels) return held;
    // Replies for several bands may ask at once: the first one unpacks, the others wait and find the pixels.
    std::lock_guard unpacking(unpack_mutex_);
    held = look(from);
    if (!held || held->pixels) return held;
    Result<PixelImage> unpacked = fail("image not found");
    if (from.packed) unpacked = decode_png_bytes(*from.packed);
    else if (file_stamp(from.file) == from.stamp) unpacked = decode_image_file(from.file);
    // Decoded after the check: a file changed meanwhile shows in its stamp now.
    if (!unpacked || unpacked->width != held->width || unpacked->height != held->height ||
        (!from.packed && file_stamp(from.file) != from.stamp))
        return fail("image not found");
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(label);
    if (it == sessions_.end()) return fail("image not found");
    if (!it->second.image.pixels) it->second.image.pixels = unpacked->pixels;
    return it->second.image;
}

void EditorSessions::grant_write_path(const std::string& label, const std::string& shown, const std::string& real) {
    std::lock_guard lock(mutex_);
    // Only editor windows save as; their grants go with their entries.
    if (sessions_.count(label)) write_grants_.insert_or_assign(label, WriteGrant{shown, real});
}

std::optional<std::string> EditorSessions::take_write_grant(const std::string& label, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = write_grants_.find(label);
    if (it == write_grants_.end()) return std::nullopt;
    WriteGrant grant = std::move(it->second);
    write_grants_.erase(it);
    if (grant.shown != path) return std::nullopt;
    return std::move(grant.real);
}

Result<shell::WindowPtr> open_editor_window(shell::App& app, PixelImage image, double scale, const std::string& name,
                                            const std::string& notice, shell::SharedBytes png,
                                            std::shared_ptr<ArrivingRows> arriving) {
    auto& sessions = app.state<EditorSessions>();
    const std::string label = sessions.next_label();
    const std::uint32_t width = image.width, height = image.height;
    const std::string title = editor_title(name, width, height);
    const double effective = effective_editor_scale(scale);
    std::optional<shell::MonitorInfo> primary;
    if (auto m = app.primary_monitor()) primary = *m;
    // Whole pixels, as the window is made: the page lays the picture out for this size while the window is
    // hidden, and a fraction of a pixel more or less than the window it shows in would draw it all again.
    WindowSize size = editor_window_size(width, height, effective, primary);
    size.width = std::round(size.width);
    size.height = std::round(size.height);
    // Stored before the window exists: its page asks for it as soon as it has loaded.
    EditorSession session;
    session.image = std::move(image);
    session.packed = std::move(png);
    session.title = title;
    session.scale = effective;
    session.notice = notice;
    session.view_width = size.width;
    session.view_height = size.height;
    session.arriving = std::move(arriving);
    sessions.insert(label, std::move(session));

    // Shown by its page once the image is ready to paint, so it never shows an empty frame first. The page
    // paints into one shared buffer: the compositor's window-sized surfaces would cost more than the image.
    auto window = app.create_window({.label = label,
                                     .url = "editor.html",
                                     .title = title,
                                     .width = size.width,
                                     .height = size.height,
                                     .min_width = editor_min_width,
                                     .min_height = editor_min_height,
                                     .center = true,
                                     .visible = false,
                                     .focused = true,
                                     .compositing = false});
    if (!window) {
        sessions.drop(label);
        return fail(window.error());
    }
    // A page that never says it is ready (it failed to load) still gets its window shown.
    app.spawn_after(editor_show_deadline, [&app, label] { show_editor_window(app, label); });
    return window;
}

void show_editor_window(shell::App& app, const std::string& label) {
    if (!app.state<EditorSessions>().mark_shown(label)) return;
    auto window = app.get_window(label);
    if (!window) return;
    (void)window->show();
    (void)window->set_focus();
}

void pack_editor_image(shell::App& app, const std::string& label) {
    auto session = find_editor_session(app, label);
    if (!session || !session->image.pixels) return;
    // After the window is up, on a worker: the page paints its first frames meanwhile.
    const bool from_file = !session->file.empty();
    app.spawn([&app, label, image = std::move(session->image), png = std::move(session->packed), from_file]() mutable {
        if (!png && !from_file) {
            // Two threads: the page is drawing its first frames beside it.
            auto encoded = encode_png(image.width, image.height, image.data(), {.threads = 2});
            if (!encoded) return;  // the pixels stay
            png = std::make_shared<const shell::Bytes>(std::move(encoded).value());
        }
        app.state<EditorSessions>().pack(label, image.pixels, std::move(png));
        image = {};
        // The bands' replies were made on the command workers, below the size that gets a mapping of its
        // own: their arenas keep the freed pages (over a megabyte at 1080p) until asked to give them back.
        malloc_trim(0);
    });
}

void focus_editor_window(shell::App& app, const std::string& label) {
    if (!app.state<EditorSessions>().shown(label)) return;
    if (auto window = app.get_window(label)) (void)window->set_focus();
}

void drop_editor_session(shell::App& app, const std::string& label) { app.state<EditorSessions>().drop(label); }

std::optional<EditorSession> find_editor_session(shell::App& app, const std::string& label) {
    return app.state<EditorSessions>().find(label);
}

}  // namespace bx
