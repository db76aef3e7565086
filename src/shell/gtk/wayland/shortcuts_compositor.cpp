#include "shell/gtk/wayland/shortcuts_compositor.h"

#include "shell/gtk/wayland/accelerator_forms.h"

namespace bx::shell {
namespace {

class CompositorShortcuts : public DesktopShortcuts {
public:
    CompositorShortcuts(AcceleratorParser parser, std::string program, Compositor compositor)
        : DesktopShortcuts(std::move(parser), {}), program_(std::move(program)), compositor_(compositor) {}

protected:
    Status bind(const std::string&, const Accelerator& accelerator) override {
        if (compositor_ == Compositor::other) {
            set_status({ShortcutRoute::user_binding, capture_command(program_)}, Tell::no);
            return {};
        }
        auto line = sway_binding_line(accelerator, program_);
        if (!line && !us_keysym(accelerator.code)) return fail(line.error());
        // A path sway's configuration would change leaves nothing exact to add.
        set_status(line ? ShortcutStatus{ShortcutRoute::user_binding, *line}
                        : ShortcutStatus{ShortcutRoute::unavailable, line.error()},
                   Tell::no);
        return {};
    }

    void unbind() override { set_status({ShortcutRoute::unavailable, "no shortcut is set"}, Tell::no); }

private:
    std::string program_;
    Compositor compositor_;
};

}  // namespace

std::unique_ptr<DesktopShortcuts> make_compositor_shortcuts(AcceleratorParser parser, std::string program,
                                                            Compositor compositor) {
    return std::make_unique<CompositorShortcuts>(std::move(parser), std::move(program), compositor);
}

}  // namespace bx::shell
