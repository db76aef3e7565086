// Placeholder until the real service lands: every operation reports that it is unavailable.
#include "shell/factories.h"

namespace bx::shell {
namespace {
class NoGuard : public InstanceGuard {};
}  // namespace
Result<std::unique_ptr<InstanceGuard>> acquire_single_instance(const std::string&, const std::vector<std::string>&,
                                                               const std::string&, SecondStartCallback) {
    return std::unique_ptr<InstanceGuard>(std::make_unique<NoGuard>());
}
}  // namespace bx::shell
