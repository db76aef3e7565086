/*
 * Keeps the bookkeeping shared by Wayland shortcut services. `bound_` holds at most one
 * desktop-bound shortcut text, plain Escape is a local flag, and the last status is kept together
 * with its listener. Subclasses supply `bind` and `unbind` for the desktop's side. Each query
 * parses again through the injected parser, so shortcuts are compared by their parsed accelerator
 * rather than their spelling.
 */
#include "shell/gtk/wayland/desktop_shortcuts.h"

#include "shell/gtk/accelerator.h"

namespace bx::shell {

DesktopShortcuts::DesktopShortcuts(AcceleratorParser parser, ShortcutStatusListener listener)
    : parser_(std::move(parser)), listener_(std::move(listener)) {}

Result<Accelerator> DesktopShortcuts::parse(const std::string& text) { return parser_(text); }

Status DesktopShortcuts::register_shortcut(const std::string& text) {
    auto parsed = parser_(text);
    if (!parsed) return fail("invalid shortcut: " + parsed.error());
    // The duplicate check comes before the Escape branch, so registering Escape a second time
    // fails.
    if (is_registered(text)) return fail("the shortcut " + text + " is already registered");
    if (is_plain_escape(*parsed)) {
        escape_ = true;
        return {};
    }
    if (bound_) return fail("the desktop keeps one shortcut of Brevix's, and " + *bound_ + " is registered");
    // `bound_` is set only after `bind` succeeds, so a failed bind leaves nothing registered.
    if (Status st = bind(text, *parsed); !st) return st;
    bound_ = text;
    return {};
}

Status DesktopShortcuts::unregister_shortcut(const std::string& text) {
    auto parsed = parser_(text);
    if (!parsed) return fail("invalid shortcut: " + parsed.error());
    if (is_plain_escape(*parsed)) {
        if (!escape_) return fail("the shortcut " + text + " is not registered");
        escape_ = false;
        return {};
    }
    if (!is_registered(text)) return fail("the shortcut " + text + " is not registered");
    unbind();
    bound_.reset();
    return {};
}

Status DesktopShortcuts::unregister_all() {
    escape_ = false;
    if (bound_) {
        unbind();
        bound_.reset();
    }
    return {};
}

bool DesktopShortcuts::is_registered(const std::string& text) {
    auto parsed = parser_(text);
    if (!parsed) return false;
    if (is_plain_escape(*parsed)) return escape_;
    if (!bound_) return false;
    auto bound = parser_(*bound_);
    // Two spellings of the same keys match here; a stored text that no longer parses counts as not
    // registered.
    return bound && *bound == *parsed;
}

void DesktopShortcuts::set_status(ShortcutStatus status, Tell tell) {
    // The status is stored either way, but the listener hears only of a real change and only when
    // `tell` asks for it.
    const bool changed = !(status == status_);
    status_ = std::move(status);
    if (changed && tell == Tell::yes && listener_) listener_(status_);
}

}  // namespace bx::shell
