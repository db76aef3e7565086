// Placeholder until the real service lands: every operation reports that it is unavailable.
#include "shell/factories.h"

namespace bx::shell {
namespace {
class NoClipboard : public Clipboard {
public:
    Status set_image(std::uint32_t, std::uint32_t, SharedBytes) override { return fail("clipboard unavailable"); }
};
}  // namespace
std::unique_ptr<Clipboard> make_clipboard(App&) { return std::make_unique<NoClipboard>(); }
}  // namespace bx::shell
