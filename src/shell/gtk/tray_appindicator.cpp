#include "shell/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/held_files.h"
#include "base/os_error.h"
#include "shell/gtk/factories.h"

namespace bx::shell {

Result<std::string> tray_icon_folder() {
    // The runtime folder, or the cache folder where there is none.
    const std::string dir = std::string(g_get_user_runtime_dir()) + "/brevix-tray";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir + ": " + os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(dir + ": " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return fail(dir + " is not a private folder of this user");
    return dir;
}

std::optional<bool> status_notifier_host_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GError* error = nullptr;
    // Asked without starting a watcher: one that is not running has no host.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        // A watcher that is there but does not say is given the benefit of the doubt.
        const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_error_free(error);
        return !absent;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return host;
}

namespace {

bool is_icon_file(std::string_view name);
void remove_stale_icons(const std::string& dir);

// libayatana-appindicator 0.5.92 (Debian 12): its stand-in icon where no tray host runs looks for the
// icon theme path in GTK's icon search path with a loop that stops only at a match, reading past the
// list's end otherwise (AddressSanitizer stops there). With the folder in the search path already, the
// loop stops at it. Remove once the loop also stops at the list's end.
namespace appindicator_search_path_overrun {

void avoid(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool listed = false;
    for (gint i = 0; i < count && !listed; ++i) listed = folder == paths[i];
    g_strfreev(paths);
    if (!listed) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace appindicator_search_path_overrun

// Where no StatusNotifier host runs, appindicator puts a GTK status icon in the older XEmbed tray instead.
// A platform without that tray (GDK's Wayland backend) gets one with no widget to show it in, and GTK
// complains at every icon change ("gtk_widget_get_scale_factor: assertion 'GTK_IS_WIDGET (widget)'"). An
// indicator of this kind makes no such stand-in; a host that comes later still shows it.
namespace without_stand_in {

GtkStatusIcon* no_status_icon(AppIndicator*) { return nullptr; }
void keep_no_status_icon(AppIndicator*, GtkStatusIcon*) {}

GType indicator_type() {
    static const GType type = [] {
        GTypeQuery parent{};
        g_type_query(APP_INDICATOR_TYPE, &parent);
        return g_type_register_static_simple(
            APP_INDICATOR_TYPE, "BxIndicatorWithoutStandIn", parent.class_size,
            [](gpointer klass, gpointer) {
                APP_INDICATOR_CLASS(klass)->fallback = no_status_icon;
                APP_INDICATOR_CLASS(klass)->unfallback = keep_no_status_icon;
            },
            parent.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

// As app_indicator_new makes one.
AppIndicator* make(const char* id) {
    GEnumClass* categories = G_ENUM_CLASS(g_type_class_ref(app_indicator_category_get_type()));
    GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    auto* made = APP_INDICATOR(
        g_object_new(indicator_type(), "id", id, "category", category->value_nick, "icon-name", "", nullptr));
    g_type_class_unref(categories);
    return made;
}

}  // namespace without_stand_in

class AppIndicatorTray : public Tray {
public:
    AppIndicatorTray(App& app, std::function<bool()> legacy_tray_present)
        : app_(app), legacy_tray_present_(std::move(legacy_tray_present)) {}

    ~AppIndicatorTray() override {
        if (indicator_) g_object_unref(indicator_);
        indicator_ = nullptr;
        icon_files_.clear();
    }

    Status set_icon(std::uint32_t width, std::uint32_t height, SharedBytes rgba) override {
        if (!rgba || width == 0 || height == 0 || rgba->size() != std::size_t(width) * height * 4)
            return fail("bad icon image");
        icon_width_ = width;
        icon_height_ = height;
        icon_ = std::move(rgba);
        if (indicator_) apply_icon();
        return {};
    }

    Status build(const std::string& id, const std::string& tooltip, std::vector<MenuItem> menu,
                 MenuEventHandler on_menu, TrayClickHandler on_click) override {
        if (indicator_) return fail("the tray icon is built already");
        on_menu_ = std::move(on_menu);
        on_click_ = std::move(on_click);

        GtkWidget* gtk_menu = gtk_menu_new();
        for (const auto& entry : menu) {
            GtkWidget* widget;
            if (entry.id.empty()) {
                widget = gtk_separator_menu_item_new();
            } else {
                widget = gtk_menu_item_new_with_label(entry.text.c_str());  // no mnemonics: texts are shown as given
                gtk_widget_set_sensitive(widget, entry.enabled);
                g_object_set_data_full(G_OBJECT(widget), "bx-id", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(&AppIndicatorTray::on_item), this);
                items_[entry.id] = GTK_MENU_ITEM(widget);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
            gtk_widget_show(widget);
        }
        // The target of a middle click: never shown in the menu itself.
        secondary_ = gtk_menu_item_new_with_label("");
        g_signal_connect(secondary_, "activate", G_CALLBACK(&AppIndicatorTray::on_secondary), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), secondary_);

        std::string indicator_id = "brevix-" + id;
        indicator_ = legacy_tray_present_
                         ? app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                         : without_stand_in::make(indicator_id.c_str());
        if (!indicator_) return fail("the tray icon could not be made");
        app_indicator_set_title(indicator_, tooltip.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
        app_indicator_set_secondary_activate_target(indicator_, secondary_);
        if (icon_) apply_icon();
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        id_ = id;
        return {};
    }

    bool exists(const std::string& id) override { return indicator_ && id == id_; }

    // A StatusNotifier host, else the platform's older kind of tray; nothing when neither can be asked.
    std::optional<bool> host_available() override {
        const std::optional<bool> status_notifier = status_notifier_host_present();
        if (status_notifier == true) return true;
        if (legacy_tray_present_) return legacy_tray_present_();
        return status_notifier;
    }

    Status set_visible(bool visible) override {
        if (!indicator_) return fail("no tray icon");
        app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        return {};
    }

    Status set_item_text(const std::string& item_id, const std::string& text) override {
        auto it = items_.find(item_id);
        if (it == items_.end()) return fail("no menu item " + item_id);
        gtk_menu_item_set_label(it->second, text.c_str());
        return {};
    }

    bool activate(const std::string& item_id) {
        auto it = items_.find(item_id);
        if (it == items_.end()) return false;
        gtk_menu_item_activate(it->second);
        return true;
    }
    bool activate_secondary() {
        if (!secondary_) return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(secondary_));
        return true;
    }
    std::string icon_file() const { return icon_files_.empty() ? std::string() : icon_files_.front().path().string(); }
    std::string item_label(const std::string& item_id) {
        auto it = items_.find(item_id);
        return it == items_.end() ? std::string() : std::string(gtk_menu_item_get_label(it->second));
    }

private:
    static void on_item(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "bx-id"));
        if (id && self->on_menu_) self->on_menu_(self->app_, id);
    }

    static void on_secondary(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<AppIndicatorTray*>(data);
        if (self->on_click_) self->on_click_(self->app_, TrayClick::double_left);
    }

    // Writes the image under a fresh name (hosts cache icons by name) into the one folder every run
    // reuses, so no exit path leaves folders behind, and hands the folder over as the icon theme path with
    // the name as the icon: a full path as the icon's name shows as a missing icon in hosts that look names
    // up (swaybar). The file goes both where icon themes are searched (hicolor/<w>x<h>/apps/) and flat in
    // the folder, which hosts that find no theme there search too. The files are held while in use, and
    // those that runs which ended without cleaning up left there are removed. On failure the icon keeps no
    // image.
    void apply_icon() {
        if (dir_.empty()) {
            auto dir = tray_icon_folder();
            if (!dir) {
                g_warning("tray icon: %s", dir.error().c_str());
                return;
            }
            dir_ = *dir;
            remove_stale_icons(dir_);
        }
        icon_files_.clear();
        const std::string name = "icon-" + std::to_string(::getpid()) + "-" + std::to_string(++icon_serial_);
        const std::string size = std::to_string(icon_width_) + "x" + std::to_string(icon_height_);
        const std::string themed_dir = dir_ + "/hicolor/" + size + "/apps";
        if (g_mkdir_with_parents(themed_dir.c_str(), 0700) != 0) return;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(icon_->data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon_width_), static_cast<int>(icon_height_),
                                                     static_cast<int>(icon_width_ * 4), nullptr, nullptr);
        if (!pixbuf) return;
        gchar* png = nullptr;
        gsize png_size = 0;
        gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr);
        g_object_unref(pixbuf);
        if (!encoded) return;
        for (const std::string& folder : {dir_, themed_dir}) {
            HeldFile file;
            if (file.create(folder, [&](int) { return name + ".png"; }) != 0 || file.write_all({png, png_size}) != 0)
                break;
            icon_files_.push_back(std::move(file));
        }
        g_free(png);
        if (icon_files_.size() != 2) {
            icon_files_.clear();
            return;
        }
        appindicator_search_path_overrun::avoid(dir_);
        app_indicator_set_icon_theme_path(indicator_, dir_.c_str());
        app_indicator_set_icon_full(indicator_, name.c_str(), "Brevix");
    }

    App& app_;
    std::function<bool()> legacy_tray_present_;
    AppIndicator* indicator_ = nullptr;
    std::string id_;
    std::map<std::string, GtkMenuItem*> items_;
    GtkWidget* secondary_ = nullptr;
    MenuEventHandler on_menu_;
    TrayClickHandler on_click_;
    std::uint32_t icon_width_ = 0, icon_height_ = 0;
    SharedBytes icon_;
    std::string dir_;
    std::vector<HeldFile> icon_files_;  // the flat file first
    unsigned icon_serial_ = 0;
};

// "icon-<pid>-<n>.png", as apply_icon names them.
bool is_icon_file(std::string_view name) { return name_has_form(name, "icon-", "0123456789-", ".png"); }

// Removes the icon files nobody holds, flat in the folder or in its hicolor/<size>/apps/ folders.
void remove_stale_icons(const std::string& dir) {
    remove_stale_files(dir, is_icon_file);
    std::error_code ec;
    for (const auto& size : std::filesystem::directory_iterator(dir + "/hicolor", ec))
        remove_stale_files(size.path() / "apps", is_icon_file);
}

AppIndicatorTray* real(Tray& tray) { return dynamic_cast<AppIndicatorTray*>(&tray); }

}  // namespace

bool activate_tray_item(Tray& tray, const std::string& item_id) {
    auto* t = real(tray);
    return t && t->activate(item_id);
}
bool activate_tray_secondary(Tray& tray) {
    auto* t = real(tray);
    return t && t->activate_secondary();
}
std::string tray_icon_file(Tray& tray) {
    auto* t = real(tray);
    return t ? t->icon_file() : std::string();
}
std::string tray_item_label(Tray& tray, const std::string& item_id) {
    auto* t = real(tray);
    return t ? t->item_label(item_id) : std::string();
}

std::unique_ptr<Tray> make_tray(App& app, std::function<bool()> legacy_tray_present) {
    return std::make_unique<AppIndicatorTray>(app, std::move(legacy_tray_present));
}

}  // namespace bx::shell
