// Monitors come from a fresh private connection per call (it also sees RandR changes made since the
// last one); grabs and focus hand-back live in grab_x11.
#include "shell/gtk/factories.h"
#include "shell/gtk/grab_x11.h"

namespace bx::shell {
namespace {
class X11Monitors : public Monitors {
public:
    Result<std::vector<MonitorInfo>> list() override {
        auto session = open_x11_grab_session();
        if (!session) return fail(session.error());
        return (*session)->monitors();
    }
    Result<std::unique_ptr<GrabSession>> open_grab_session() override { return open_x11_grab_session(); }
    Status focus_window(std::uint64_t handle) override { return x11_focus_window(handle); }
};
}  // namespace
std::unique_ptr<Monitors> make_monitors() { return std::make_unique<X11Monitors>(); }
}  // namespace bx::shell
