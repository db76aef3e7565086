#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "app/window_labels.h"
#include "editor/editor.h"

namespace bx {

namespace {

// Process-wide and never destroyed: decoding threads may still finish while the program ends.
struct WriteGrant {
    std::string shown;  // the path as the page has it
    std::string real;   // the file system's bytes
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, EditorSession, std::less<>> sessions;
    std::map<std::string, WriteGrant, std::less<>> write_grants;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

std::atomic<std::uint32_t> editor_window_counter{1};

}  // namespace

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

Result<shell::WindowPtr> open_editor_window(shell::App& app, PixelImage image, double scale, const std::string& name) {
    const std::uint32_t n = editor_window_counter.fetch_add(1);
    const std::string label = editor_label(n);
    const std::uint32_t width = image.width, height = image.height;
    const std::string title = editor_title(name, width, height);
    const double effective = effective_editor_scale(scale);
    {
        // Stored before the window exists: its page asks for it as soon as it has loaded.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.sessions.insert_or_assign(label, EditorSession{std::move(image), title, effective});
    }

    std::optional<shell::MonitorInfo> primary;
    if (auto m = app.primary_monitor()) primary = *m;
    const WindowSize size = editor_window_size(width, height, effective, primary);

    auto window = app.create_window({.label = label,
                                     .url = "editor.html",
                                     .title = title,
                                     .width = size.width,
                                     .height = size.height,
                                     .min_width = editor_min_width,
                                     .min_height = editor_min_height,
                                     .center = true,
                                     .focused = true});
    if (!window) {
        drop_editor_session(label);
        return fail(window.error());
    }
    (void)(*window)->set_focus();
    return window;
}

void drop_editor_session(const std::string& label) {
    EditorSession gone;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.sessions.find(label); it != r.sessions.end()) {
            gone = std::move(it->second);
            r.sessions.erase(it);
        }
        r.write_grants.erase(label);
    }
    // The pixels are released here, outside the lock (unless a reply still holds them).
}

std::optional<EditorSession> find_editor_session(const std::string& label) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(label);
    if (it == r.sessions.end()) return std::nullopt;
    return it->second;  // copies title and scale; the pixels are shared, not copied
}

std::vector<std::string> editor_session_labels() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> labels;
    for (const auto& [label, session] : r.sessions) labels.push_back(label);
    return labels;
}

std::size_t editor_session_count() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.sessions.size();
}

void grant_write_path(const std::string& label, const std::string& shown, const std::string& real) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Only editor windows save as; their grants go with their entries.
    if (r.sessions.count(label)) r.write_grants.insert_or_assign(label, WriteGrant{shown, real});
}

std::optional<std::string> take_write_grant(const std::string& label, const std::string& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.write_grants.find(label);
    if (it == r.write_grants.end()) return std::nullopt;
    WriteGrant grant = std::move(it->second);
    r.write_grants.erase(it);
    if (grant.shown != path) return std::nullopt;
    return std::move(grant.real);
}

}  // namespace bx
