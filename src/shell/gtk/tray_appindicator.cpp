#include "shell/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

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

namespace {

bool is_icon_file(std::string_view name);

class AppIndicatorTray : public Tray {
public:
    explicit AppIndicatorTray(App& app) : app_(app) {}

    ~AppIndicatorTray() override {
        if (indicator_) g_object_unref(indicator_);
        indicator_ = nullptr;
        icon_file_ = HeldFile();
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
    std::string icon_file() const { return icon_file_.path().string(); }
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
    // path instead makes the library walk GTK's icon search path past its end. The file is held while it
    // is in use, and the files that runs which ended without cleaning up left there are removed. On
    // failure the icon keeps no image.
    void apply_icon() {
        if (dir_.empty()) {
            auto dir = tray_icon_folder();
            if (!dir) {
                g_warning("tray icon: %s", dir.error().c_str());
                return;
            }
            dir_ = *dir;
            remove_stale_files(dir_, is_icon_file);
        }
        icon_file_ = HeldFile();
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(icon_->data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon_width_), static_cast<int>(icon_height_),
                                                     static_cast<int>(icon_width_ * 4), nullptr, nullptr);
        if (!pixbuf) return;
        gchar* png = nullptr;
        gsize size = 0;
        gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
        g_object_unref(pixbuf);
        if (!encoded) return;
        HeldFile file;
        const auto name = [this](int) {
            return "icon-" + std::to_string(::getpid()) + "-" + std::to_string(++icon_serial_) + ".png";
        };
        const bool written = file.create(dir_, name) == 0 && file.write_all({png, size}) == 0;
        g_free(png);
        if (!written) return;
        icon_file_ = std::move(file);
        app_indicator_set_icon_full(indicator_, icon_file_.path().c_str(), "Brevix");
    }

    App& app_;
    AppIndicator* indicator_ = nullptr;
    std::string id_;
    std::map<std::string, GtkMenuItem*> items_;
    GtkWidget* secondary_ = nullptr;
    MenuEventHandler on_menu_;
    TrayClickHandler on_click_;
    std::uint32_t icon_width_ = 0, icon_height_ = 0;
    SharedBytes icon_;
    std::string dir_;
    HeldFile icon_file_;
    unsigned icon_serial_ = 0;
};

// "icon-<pid>-<n>.png", as apply_icon names them.
bool is_icon_file(std::string_view name) { return name_has_form(name, "icon-", "0123456789-", ".png"); }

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

std::unique_ptr<Tray> make_tray(App& app) { return std::make_unique<AppIndicatorTray>(app); }

}  // namespace bx::shell
