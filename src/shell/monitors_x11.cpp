// Placeholder until the real service lands: every operation reports that it is unavailable.
#include "shell/factories.h"

namespace bx::shell {
namespace {
class NoMonitors : public Monitors {
public:
    Result<std::vector<MonitorInfo>> list() override { return fail("monitors unavailable"); }
};
}  // namespace
std::unique_ptr<Monitors> make_monitors() { return std::make_unique<NoMonitors>(); }
}  // namespace bx::shell
