#include "shell/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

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

namespace {

void remove_stale_icons(const std::string& dir);

// Whether a StatusNotifierWatcher owns its name on the session bus: false without a session bus, nothing
// when the bus does not answer.
std::optional<bool> status_notifier_watcher_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

class AppIndicatorTray : public Tray {
public:
    AppIndicatorTray(App& app, std::function<bool()> legacy_tray_present)
        : app_(app), legacy_tray_present_(std::move(legacy_tray_present)) {}

    std::optional<bool> host_available() override {
        if (legacy_tray_present_ && legacy_tray_present_()) return true;
        return status_notifier_watcher_present();
    }

    ~AppIndicatorTray() override {
        if (indicator_) g_object_unref(indicator_);
        indicator_ = nullptr;
        remove_icon_file();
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
        indicator_ = app_indicator_new(indicator_id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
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
    std::string icon_file() const { return icon_file_; }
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
    // reuses, so no exit path leaves folders behind, and hands it over by full path: setting an icon theme
    // path instead makes the library walk GTK's icon search path past its end. Files that runs which ended
    // without cleaning up left there are removed. On failure the icon keeps no image.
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
        remove_icon_file();
        const std::string path =
            dir_ + "/icon-" + std::to_string(::getpid()) + "-" + std::to_string(++icon_serial_) + ".png";
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(icon_->data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon_width_), static_cast<int>(icon_height_),
                                                     static_cast<int>(icon_width_ * 4), nullptr, nullptr);
        if (!pixbuf) return;
        gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(pixbuf);
        if (!saved) return;
        icon_file_ = path;
        app_indicator_set_icon_full(indicator_, path.c_str(), "Brevix");
    }

    void remove_icon_file() {
        if (!icon_file_.empty()) ::unlink(icon_file_.c_str());
        icon_file_.clear();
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
    std::string dir_, icon_file_;
    unsigned icon_serial_ = 0;
};

// Removes icon files whose process has ended: "icon-<pid>-<n>.png".
void remove_stale_icons(const std::string& dir) {
    GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
    if (!listing) return;
    while (const char* name = g_dir_read_name(listing)) {
        unsigned long pid = 0;
        int end = 0;
        if (std::sscanf(name, "icon-%lu-%*u.png%n", &pid, &end) < 1 || end == 0 || name[end] != '\0') continue;
        if (pid == 0 || pid > 0x7fffffff || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
            ::unlink((dir + "/" + name).c_str());
    }
    g_dir_close(listing);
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
