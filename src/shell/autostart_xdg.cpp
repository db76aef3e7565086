// Placeholder until the real service lands: every operation reports that it is unavailable.
#include "shell/factories.h"

namespace bx::shell {
namespace {
class NoAutostart : public Autostart {
public:
    Status enable() override { return fail("autostart unavailable"); }
    Status disable() override { return fail("autostart unavailable"); }
    Result<bool> is_enabled() override { return fail("autostart unavailable"); }
};
}  // namespace
std::unique_ptr<Autostart> make_autostart(const std::string&, const std::string&, std::vector<std::string>) {
    return std::make_unique<NoAutostart>();
}
}  // namespace bx::shell
