/*
 * Builds the tray icon and menu, dispatches tray clicks, and keeps the "updates" item's text in
 * step with the update status. `TrayMenuState` holds the current label under `label_mutex` and the
 * ids of items showing it under `items_mutex`. `build_tray` records the updates item's id, and
 * `refresh_update_menu_label` later retitles every recorded id on the main thread. Menu ids shared
 * with the application menu go through `find_menu_action`; only "folder" is handled here alone.
 */
#include "main/tray_menu.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/app_state.h"
#include "editor/decode.h"
#include "main/app_context.h"
#include "main/events.h"
#include "main/settings_window.h"
#include "output/output.h"

namespace bx {

extern const std::uint8_t tray_icon_png[];
extern const std::size_t tray_icon_png_size;

namespace {

constexpr const char* check_label = "Check for Updates\u2026";

shell::MenuItem item(const char* id, const char* text) { return shell::MenuItem{id, text, true, {}}; }
shell::MenuItem separator() { return shell::MenuItem{}; }

}  // namespace

// Installing takes priority over an available update. An available update without a version falls
// back to the check label; for example, available with "1.2" gives "Update Available: v1.2…".
std::string update_menu_label_for(UpdateState state, const std::optional<std::string>& version) {
    if (installing_update(state)) return "Installing Update\u2026";
    if (state == UpdateState::available && version) return "Update Available: v" + *version + "\u2026";
    return check_label;
}

std::string current_update_menu_label(shell::App& app) {
    auto& r = app.state<TrayMenuState>();
    std::lock_guard lock(r.label_mutex);
    return r.label;
}

// The id is recorded so later label changes reach this item.
shell::MenuItem make_updates_menu_item(shell::App& app) {
    shell::MenuItem updates{"updates", current_update_menu_label(app), true, {}};
    auto& r = app.state<TrayMenuState>();
    std::lock_guard lock(r.items_mutex);
    r.update_items.push_back(updates.id);
    return updates;
}

std::vector<shell::MenuItem> tray_menu_items(shell::App& app) {
    return {item("capture", "Capture Region"),
            item("open-image", "Open Image in Editor\u2026"),
            separator(),
            item("folder", "Open Screenshots Folder"),
            item("settings", "Settings\u2026"),
            shell::MenuItem{"updates", current_update_menu_label(app), true, {}},
            item("about", "About Brevix"),
            separator(),
            item("quit", "Quit Brevix")};
}

// An icon that cannot be decoded ends the process with code 101.
PixelImage tray_icon_image() {
    auto decoded = decode_png_bytes({tray_icon_png, tray_icon_png_size});
    if (!decoded) {
        std::fprintf(stderr, "the embedded 32x32 icon file is missing or broken: %s\n", decoded.error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(decoded).value();
}

// The "updates" entry is replaced so its id is recorded. A failure to set the icon is ignored, and
// only the build's status is returned.
Status build_tray(shell::App& app) {
    std::vector<shell::MenuItem> menu = tray_menu_items(app);
    for (auto& entry : menu)
        if (entry.id == "updates") entry = make_updates_menu_item(app);
    PixelImage icon = tray_icon_image();
    // An icon the tray cannot use leaves it without an image, as the facility's own failure would.
    (void)app.tray().set_icon(icon.width, icon.height, icon.pixels);
    return app.tray().build(tray_id, "Brevix by " + web_domain(), std::move(menu), tray_menu_handler,
                            tray_icon_handler);
}

// Shared actions come first; "folder" opens the save folder read under the lock. Any other id does
// nothing.
void tray_menu_handler(shell::App& app, const std::string& id) {
    if (const MenuAction* action = find_menu_action(&MenuAction::tray_id, id)) {
        action->run(app);
    } else if (id == "folder") {
        std::string folder;
        {
            auto& state = app.state<AppState>();
            std::lock_guard lock(state.settings_mutex);
            folder = state.settings.save_dir;
        }
        (void)open_folder(app, folder);
    }
}

void tray_icon_handler(shell::App& app, shell::TrayClick click) {
    if (click == shell::TrayClick::double_left) open_settings_window(app);
}

// Does nothing until the tray exists.
void set_tray_visible(shell::App& app, bool visible) {
    if (!app.tray().exists(tray_id)) return;
    (void)app.tray().set_visible(visible);
}

// An unchanged label returns early. Each retitle waits on the main thread because the closure
// holds references to `id` and `label`, which must stay alive until it runs.
void refresh_update_menu_label(shell::App& app, UpdateState state, const std::optional<std::string>& version) {
    std::string label = update_menu_label_for(state, version);
    auto& r = app.state<TrayMenuState>();
    {
        std::lock_guard lock(r.label_mutex);
        if (r.label == label) return;
        r.label = label;
    }
    std::lock_guard lock(r.items_mutex);
    for (const auto& id : r.update_items)
        (void)app.run_on_main_wait([&app, &id, &label] { (void)app.tray().set_item_text(id, label); });
}

}  // namespace bx
