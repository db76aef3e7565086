/*
 * Keeps one custom keybinding in GNOME's settings daemon through GSettings. The constructor opens
 * two handles, and only when both schemas are installed: one on the list of custom-keybinding
 * paths and one on the relocatable entry at Brevix's own path. bind writes the entry's name,
 * command and binding, adds the path to the list when it is missing, then syncs. unbind takes the
 * path out of the list, resets the entry's keys and syncs. Both set their status without telling
 * the listener.
 */
#include "shell/gtk/wayland/shortcuts_gnome.h"

#include <gio/gio.h>

#include <algorithm>
#include <vector>

#include "shell/gtk/wayland/accelerator_forms.h"

namespace bx::shell {
namespace {

// The lookup is recursive (TRUE), so parent schema sources count too. Only presence matters, so
// the returned schema reference is dropped at once.
bool schema_installed(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

// g_settings_get_strv returns a newly allocated, null-terminated array; it is copied into strings
// and released with g_strfreev.
std::vector<std::string> string_list(GSettings* settings, const char* key) {
    gchar** values = g_settings_get_strv(settings, key);
    std::vector<std::string> out;
    for (gchar** v = values; v && *v; ++v) out.emplace_back(*v);
    g_strfreev(values);
    return out;
}

// The raw pointers borrow from `values`, which must outlive the call, and the trailing nullptr
// ends the array as g_settings_set_strv expects. The result is false when the key cannot be
// written.
bool set_string_list(GSettings* settings, const char* key, const std::vector<std::string>& values) {
    std::vector<const gchar*> raw;
    for (const auto& v : values) raw.push_back(v.c_str());
    raw.push_back(nullptr);
    return g_settings_set_strv(settings, key, raw.data());
}

class GnomeShortcuts : public DesktopShortcuts {
public:
    GnomeShortcuts(AcceleratorParser parser, std::vector<std::string> command)
        : DesktopShortcuts(std::move(parser), {}), command_(std::move(command)) {
        // g_settings_new aborts on a schema that is not installed, so both handles stay null here.
        // bind then reports the failure and unbind does nothing.
        if (!gnome_keybindings_available()) return;
        list_ = g_settings_new(gnome_keybindings_schema);
        entry_ = g_settings_new_with_path(gnome_keybinding_schema, gnome_keybinding_path);
    }

    ~GnomeShortcuts() override {
        if (list_) g_object_unref(list_);
        if (entry_) g_object_unref(entry_);
    }

protected:
    Status bind(const std::string&, const Accelerator& accelerator) override {
        auto binding = gnome_accelerator(accelerator);
        // The accelerator is checked before the settings, so a key GNOME cannot express is
        // reported as such even where the schemas are missing.
        if (!binding) return fail(binding.error());
        if (!list_) return fail("GNOME's keybinding settings are not installed");
        // The entry is whole before the list names it, so the settings daemon never sees half of it.
        const bool written = g_settings_set_string(entry_, "name", "Brevix") &&
                             g_settings_set_string(entry_, "command", capture_command(command_).c_str()) &&
                             g_settings_set_string(entry_, "binding", binding->c_str());
        // Example: a user list ["…/custom0/"] becomes ["…/custom0/", our path]. A second bind
        // finds our path already listed and leaves the list alone.
        auto paths = string_list(list_, "custom-keybindings");
        const bool listed = std::find(paths.begin(), paths.end(), gnome_keybinding_path) != paths.end();
        if (!listed) paths.push_back(gnome_keybinding_path);
        if (!written || (!listed && !set_string_list(list_, "custom-keybindings", paths)))
            return fail("GNOME's keybinding settings cannot be changed (they may be locked down)");
        // Flushes the pending writes to the settings backend so the daemon sees them now, not at
        // some later main-loop turn.
        g_settings_sync();
        set_status({ShortcutRoute::desktop_binding, gnome_keybinding_place}, Tell::no);
        return {};
    }

    void unbind() override {
        if (!list_) return;
        auto paths = string_list(list_, "custom-keybindings");
        // std::erase returns how many entries it removed, so the list is rewritten only when our
        // path was in it. The user's own entries keep their order.
        if (std::erase(paths, std::string(gnome_keybinding_path)) > 0)
            (void)set_string_list(list_, "custom-keybindings", paths);
        // Resetting returns each key at our path to its schema default, which clears the entry.
        for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry_, key);
        g_settings_sync();
        set_status({ShortcutRoute::unavailable, "no shortcut is set"}, Tell::no);
    }

private:
    std::vector<std::string> command_;
    GSettings* list_ = nullptr;
    GSettings* entry_ = nullptr;
};

}  // namespace

// Both schemas are required: the path list lives in the first and the entry's relocatable schema
// is the second.
bool gnome_keybindings_available() {
    return schema_installed(gnome_keybindings_schema) && schema_installed(gnome_keybinding_schema);
}

std::unique_ptr<DesktopShortcuts> make_gnome_shortcuts(AcceleratorParser parser, std::vector<std::string> command) {
    return std::make_unique<GnomeShortcuts>(std::move(parser), std::move(command));
}

}  // namespace bx::shell
