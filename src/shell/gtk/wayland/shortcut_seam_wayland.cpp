#include "shell/gtk/wayland/shortcut_seam_wayland.h"

#include "shell/gtk/accelerator.h"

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
    ShortcutStatus status(const std::string& text) override { return desktop_->status(text); }
    bool take_key_event(const GdkEvent*) override { return false; }

private:
    std::unique_ptr<ShortcutService> desktop_;
};

constexpr const char* not_wired_text =
    "global shortcuts under Wayland are not wired yet: capture from the tray or the settings window";

class PendingDesktopShortcuts final : public ShortcutService {
public:
    Result<Accelerator> parse(const std::string& text) override { return parse_accelerator(text); }

    Status register_shortcut(const std::string& text) override {
        auto accelerator = parse(text);
        if (!accelerator) return fail(accelerator.error());
        if (!plain_escape(*accelerator)) return fail(not_wired_text);
        escape_ = true;
        return {};
    }
    Status unregister_shortcut(const std::string& text) override {
        if (auto accelerator = parse(text); accelerator && plain_escape(*accelerator)) escape_ = false;
        return {};
    }
    Status unregister_all() override {
        escape_ = false;
        return {};
    }
    bool is_registered(const std::string& text) override {
        auto accelerator = parse(text);
        return accelerator && plain_escape(*accelerator) && escape_;
    }
    ShortcutStatus status(const std::string& text) override {
        if (is_registered(text)) return {ShortcutRoute::grabbed, "the overlay with the keyboard handles Escape"};
        return {ShortcutRoute::unavailable, not_wired_text};
    }

private:
    static bool plain_escape(const Accelerator& a) { return a.modifiers == 0 && a.code == "Escape"; }
    bool escape_ = false;
};

}  // namespace

std::unique_ptr<PlatformShortcuts> hold_desktop_shortcuts(std::unique_ptr<ShortcutService> desktop) {
    return std::make_unique<DesktopShortcutHolder>(std::move(desktop));
}

std::unique_ptr<ShortcutService> make_pending_desktop_shortcuts() {
    return std::make_unique<PendingDesktopShortcuts>();
}

}  // namespace bx::shell::wayland
