/*
 * Wraps the desktop's shortcut service in the shell's PlatformShortcuts interface. Every shortcut
 * call is passed straight on to the wrapped service, and take_key_event declines every event.
 */
#include "shell/gtk/wayland/shortcut_seam_wayland.h"

namespace bx::shell::wayland {

namespace {

class DesktopShortcutHolder final : public PlatformShortcuts {
public:
    explicit DesktopShortcutHolder(std::unique_ptr<ShortcutService> desktop) : desktop_(std::move(desktop)) {}

    Result<Accelerator> parse(const std::string& text) override { return desktop_->parse(text); }
    Status register_shortcut(const std::string& text) override { return desktop_->register_shortcut(text); }
    Status unregister_shortcut(const std::string& text) override { return desktop_->unregister_shortcut(text); }
    Status unregister_all() override { return desktop_->unregister_all(); }
    bool is_registered(const std::string& text) override { return desktop_->is_registered(text); }
    ShortcutStatus status() override { return desktop_->status(); }
    // Returning false consumes nothing, so each key event continues on GDK's usual path.
    bool take_key_event(const GdkEvent*) override { return false; }

private:
    std::unique_ptr<ShortcutService> desktop_;
};

}  // namespace

// Takes ownership of desktop; every call goes through it, so it must not be null.
std::unique_ptr<PlatformShortcuts> hold_desktop_shortcuts(std::unique_ptr<ShortcutService> desktop) {
    return std::make_unique<DesktopShortcutHolder>(std::move(desktop));
}

}  // namespace bx::shell::wayland
