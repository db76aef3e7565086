// Placeholder until the real service lands: every operation reports that it is unavailable.
#include "shell/factories.h"

namespace bx::shell {
namespace {
class NoShortcuts : public ShortcutService {
public:
    Result<Accelerator> parse(const std::string&) override { return fail("shortcuts unavailable"); }
    Status register_shortcut(const std::string&) override { return fail("shortcuts unavailable"); }
    Status unregister_shortcut(const std::string&) override { return fail("shortcuts unavailable"); }
    Status unregister_all() override { return {}; }
    bool is_registered(const std::string&) override { return false; }
};
}  // namespace
std::unique_ptr<ShortcutService> make_shortcut_service(App&, ShortcutHandler) {
    return std::make_unique<NoShortcuts>();
}
}  // namespace bx::shell
