// What the Wayland shortcut services share: a desktop takes at most one shortcut of Brevix's, the
// parser is the shell's, plain Escape is registered only here (the overlay showing during a capture has
// the keyboard and handles Escape itself, so a desktop-wide Escape is never taken), and the status is
// kept with a listener for answers that come later.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/services.h"

namespace bx::shell {

using AcceleratorParser = std::function<Result<Accelerator>(std::string_view)>;

class DesktopShortcuts : public ShortcutService {
public:
    DesktopShortcuts(AcceleratorParser parser, ShortcutStatusListener listener);

    Result<Accelerator> parse(const std::string& text) override;
    // Main thread, as every call here.
    Status register_shortcut(const std::string& text) override;
    Status unregister_shortcut(const std::string& text) override;
    Status unregister_all() override;
    bool is_registered(const std::string& text) override;
    ShortcutStatus status() override { return status_; }

protected:
    // The desktop's side of the one shortcut: set it up (the status may follow later), and take it away.
    virtual Status bind(const std::string& text, const Accelerator& accelerator) = 0;
    virtual void unbind() = 0;
    // `tell`: the listener hears of it (an answer that came after the registration returned).
    enum class Tell { no, yes };
    void set_status(ShortcutStatus status, Tell tell);
    const std::optional<std::string>& bound_text() const { return bound_; }

private:
    AcceleratorParser parser_;
    ShortcutStatusListener listener_;
    ShortcutStatus status_{ShortcutRoute::unavailable, "no shortcut is set"};
    std::optional<std::string> bound_;  // the desktop's shortcut
    bool escape_ = false;               // plain Escape, registered only here
};

}  // namespace bx::shell
