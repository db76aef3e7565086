// Placeholder until the real service lands: every operation reports that it is unavailable.
#include "shell/factories.h"

namespace bx::shell {
namespace {
class NoTray : public Tray {
public:
    Status build(const std::string&, const std::string&, std::vector<MenuItem>, MenuEventHandler,
                 TrayClickHandler) override { return fail("tray unavailable"); }
    bool exists(const std::string&) override { return false; }
    Status set_visible(bool) override { return fail("tray unavailable"); }
    Status set_item_text(const std::string&, const std::string&) override { return fail("tray unavailable"); }
};
}  // namespace
std::unique_ptr<Tray> make_tray(App&) { return std::make_unique<NoTray>(); }
}  // namespace bx::shell
