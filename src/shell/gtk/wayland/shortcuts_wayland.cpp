/*
 * Chooses how the global shortcut works on Wayland and builds the matching service.
 * probe_wayland_desktop gathers the portal version, XDG_CURRENT_DESKTOP, the GNOME schemas and
 * SWAYSOCK. choose_wayland_shortcuts ranks the portal first, then GNOME's keybinding, the sway
 * line, and finally a plain command. On GNOME with both the portal and the schemas,
 * PortalThenKeybinding starts on the portal. If the portal answers unavailable while a shortcut is
 * wanted, it switches once, for good, to the GNOME keybinding and registers that shortcut there.
 */
#include "shell/gtk/wayland/shortcuts_wayland.h"

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/command_line.h"
#include "shell/gtk/wayland/accelerator_forms.h"
#include "shell/gtk/accelerator.h"
#include "shell/gtk/wayland/shortcuts_compositor.h"
#include "shell/gtk/wayland/shortcuts_gnome.h"
#include "shell/gtk/wayland/shortcuts_portal.h"

namespace bx::shell {
namespace {

// Entries are colon-separated and compared case-insensitively. Example: "ubuntu:GNOME" with
// "gnome" fails on "ubuntu", then matches the rest after the colon.
bool names_desktop(std::string_view desktops, std::string_view name) {
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        if (ascii_equal_ignore_case(desktops.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) break;
        desktops.remove_prefix(colon + 1);
    }
    return false;
}

class PortalThenKeybinding final : public ShortcutService {
public:
    PortalThenKeybinding(ShortcutServiceMaker portal, ShortcutServiceMaker keybinding, ShortcutStatusListener listener)
        : keybinding_maker_(std::move(keybinding)), listener_(std::move(listener)) {
        // The portal's answers go to portal_answered rather than to the listener, so an answer
        // that ends in fallback can be held back.
        portal_ = portal([this](const ShortcutStatus& status) { portal_answered(status); });
    }
    // A pending switch is removed so switch_later never runs on a destroyed object.
    ~PortalThenKeybinding() override {
        if (switch_source_) g_source_remove(switch_source_);
    }

    Result<Accelerator> parse(const std::string& text) override { return active().parse(text); }
    Status register_shortcut(const std::string& text) override {
        // Plain Escape is never remembered as wanted and never causes a fallback; it goes straight
        // to the active service.
        const bool escape = is_escape(text);
        if (!escape) wanted_ = text;
        Status st = active().register_shortcut(text);
        // Covers a failure the portal reports at once, such as no bus or a trigger it cannot
        // express. The switch happens once, because keybinding_ is set afterwards.
        if (!st && !keybinding_ && !escape) {
            switch_to_keybinding();
            return keybinding_->register_shortcut(text);
        }
        return st;
    }
    Status unregister_shortcut(const std::string& text) override {
        // Once the program's own shortcut is unregistered, a later portal refusal no longer causes
        // a switch.
        if (wanted_ == text) wanted_.reset();
        return active().unregister_shortcut(text);
    }
    Status unregister_all() override {
        wanted_.reset();
        return active().unregister_all();
    }
    bool is_registered(const std::string& text) override { return active().is_registered(text); }
    ShortcutStatus status() override { return active().status(); }

private:
    ShortcutService& active() { return keybinding_ ? *keybinding_ : *portal_; }
    // Parsing here always uses portal_, which is never dropped after a switch.
    bool is_escape(const std::string& text) {
        auto accelerator = portal_->parse(text);
        return accelerator && is_plain_escape(*accelerator);
    }

    void portal_answered(const ShortcutStatus& status) {
        if (keybinding_) return;
        // Grabbed answers, and any answer while nothing is wanted, pass straight through. An
        // unavailable answer for a wanted shortcut is kept from the listener.
        if (status.route != ShortcutRoute::unavailable || !wanted_) {
            if (listener_) listener_(status);
            return;
        }
        // The switch waits for idle so that the portal is not unregistered from inside its own
        // status callback. The source check prevents scheduling it twice.
        if (!switch_source_) switch_source_ = g_idle_add(&PortalThenKeybinding::switch_later, this);
    }
    static gboolean switch_later(gpointer self) {
        auto* me = static_cast<PortalThenKeybinding*>(self);
        // Zeroed first so the destructor does not try to remove a source that has already
        // finished.
        me->switch_source_ = 0;
        if (!me->keybinding_) {
            me->switch_to_keybinding();
            // The registration result is not checked here; the status sent next reports the
            // outcome.
            if (me->wanted_) static_cast<void>(me->keybinding_->register_shortcut(*me->wanted_));
            if (me->listener_) me->listener_(me->keybinding_->status());
        }
        return G_SOURCE_REMOVE;
    }
    void switch_to_keybinding() {
        // The portal's binding is released so the portal and the keybinding do not both hold the
        // key.
        static_cast<void>(portal_->unregister_all());
        keybinding_ = keybinding_maker_(listener_);
    }

    ShortcutServiceMaker keybinding_maker_;
    ShortcutStatusListener listener_;
    std::unique_ptr<ShortcutService> portal_, keybinding_;
    std::optional<std::string> wanted_;  // the program's shortcut, to hand to the keybinding
    guint switch_source_ = 0;
};

}  // namespace

std::unique_ptr<ShortcutService> portal_then_keybinding(ShortcutServiceMaker portal, ShortcutServiceMaker keybinding,
                                                        ShortcutStatusListener listener) {
    return std::make_unique<PortalThenKeybinding>(std::move(portal), std::move(keybinding), std::move(listener));
}

// Example: with no portal, the schemas installed and "ubuntu:GNOME", the result is
// gnome_keybinding. With the schemas installed but a desktop of "KDE", no portal and no SWAYSOCK,
// it is command.
WaylandShortcutWay choose_wayland_shortcuts(const WaylandDesktop& desktop) {
    if (desktop.portal_shortcuts) return WaylandShortcutWay::portal;
    if (desktop.gnome_keybindings && names_desktop(desktop.current_desktop, "GNOME"))
        return WaylandShortcutWay::gnome_keybinding;
    if (desktop.sway || names_desktop(desktop.current_desktop, "sway")) return WaylandShortcutWay::sway_line;
    return WaylandShortcutWay::command;
}

WaylandDesktop probe_wayland_desktop() {
    WaylandDesktop desktop;
    // If the bus cannot be reached, the error is dropped and portal_shortcuts stays empty.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        desktop.portal_shortcuts = portal_shortcuts_version(bus);
        g_object_unref(bus);
    }
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) desktop.current_desktop = current;
    desktop.gnome_keybindings = gnome_keybindings_available();
    const char* sway = std::getenv("SWAYSOCK");
    // An empty SWAYSOCK counts as no sway.
    desktop.sway = sway && *sway;
    return desktop;
}

std::unique_ptr<ShortcutService> make_wayland_shortcuts(App& app, ShortcutHandler handler, AcceleratorParser parser,
                                                        ShortcutStatusListener listener, const std::string& app_id) {
    const WaylandDesktop desktop = probe_wayland_desktop();
    const WaylandShortcutWay way = choose_wayland_shortcuts(desktop);
    // The program a desktop binding starts; the bare name when its path cannot be read. An update
    // replaced the file the running program came from, at the same path.
    auto program = running_executable();
    std::string path = program ? *program : "brevix";
    // Example: "/usr/bin/brevix (deleted)" becomes "/usr/bin/brevix".
    if (constexpr std::string_view replaced = " (deleted)"; path.ends_with(replaced))
        path.resize(path.size() - replaced.size());
    const std::vector<std::string> command = capture_words(path);
    switch (way) {
        case WaylandShortcutWay::portal: {
            // The maker is mutable because it moves the handler out, so it is meant to be called
            // once. parser is copied so the keybinding maker can use it too.
            ShortcutServiceMaker portal = [&app, handler = std::move(handler), parser, app_id](auto heard) mutable {
                return make_portal_shortcuts(app, std::move(handler), parser, std::move(heard), {.app_id = app_id});
            };
            // Without the GNOME schemas, or on a desktop other than GNOME, there is no fallback
            // and the listener goes to the portal directly.
            if (!desktop.gnome_keybindings || !names_desktop(desktop.current_desktop, "GNOME"))
                return portal(std::move(listener));
            // The maker ignores the listener it is given, since the GNOME service is built without
            // one.
            ShortcutServiceMaker keybinding = [parser, command](auto) { return make_gnome_shortcuts(parser, command); };
            return portal_then_keybinding(std::move(portal), std::move(keybinding), std::move(listener));
        }
        case WaylandShortcutWay::gnome_keybinding: return make_gnome_shortcuts(std::move(parser), command);
        case WaylandShortcutWay::sway_line: return make_compositor_shortcuts(std::move(parser), command, Compositor::sway);
        case WaylandShortcutWay::command: break;
    }
    // The command case and any unknown desktop end up here, with the command as the text to bind.
    return make_compositor_shortcuts(std::move(parser), command, Compositor::other);
}

}  // namespace bx::shell
