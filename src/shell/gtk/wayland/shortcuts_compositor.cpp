/*
 * Gives the user a line to add to their compositor's configuration instead of registering a
 * shortcut itself. bind records a status holding either that line, the capture command, or a
 * reason nothing can be offered, and unbind resets the status.
 */
#include "shell/gtk/wayland/shortcuts_compositor.h"

#include "shell/gtk/wayland/accelerator_forms.h"

namespace bx::shell {
namespace {

class CompositorShortcuts : public DesktopShortcuts {
public:
    CompositorShortcuts(AcceleratorParser parser, std::vector<std::string> command, Compositor compositor)
        : DesktopShortcuts(std::move(parser), {}), command_(std::move(command)), compositor_(compositor) {}

protected:
    // Compositor::other gets the capture command to bind by hand; any other compositor gets a full
    // binding line from sway_binding_line.
    Status bind(const std::string&, const Accelerator& accelerator) override {
        if (compositor_ == Compositor::other) {
            set_status({ShortcutRoute::user_binding, capture_command(command_)}, Tell::no);
            return {};
        }
        auto line = sway_binding_line(accelerator, command_);
        // A failed line is returned as an error only when the key is not a US keysym either; when
        // it is one, the failure text becomes an unavailable status and bind still succeeds.
        if (!line && !us_keysym(accelerator.code)) return fail(line.error());
        // A path sway's configuration would change leaves nothing exact to add.
        set_status(line ? ShortcutStatus{ShortcutRoute::user_binding, *line}
                        : ShortcutStatus{ShortcutRoute::unavailable, line.error()},
                   Tell::no);
        return {};
    }

    // With nothing bound there is no line to show, so the status falls back to unavailable.
    void unbind() override { set_status({ShortcutRoute::unavailable, "no shortcut is set"}, Tell::no); }

private:
    std::vector<std::string> command_;
    Compositor compositor_;
};

}  // namespace

std::unique_ptr<DesktopShortcuts> make_compositor_shortcuts(AcceleratorParser parser, std::vector<std::string> command,
                                                            Compositor compositor) {
    return std::make_unique<CompositorShortcuts>(std::move(parser), std::move(command), compositor);
}

}  // namespace bx::shell
