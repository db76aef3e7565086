// Placeholder until the real service lands: every operation reports that it is unavailable.
#include "shell/factories.h"

namespace bx::shell {
namespace {
class NoDialogs : public Dialogs {
public:
    std::optional<std::string> pick_folder(const std::string&, const std::string&) override { return {}; }
    std::optional<std::string> open_file(const std::string&, const std::vector<FileFilter>&) override { return {}; }
    std::optional<std::string> save_file(const std::string&, const std::string&, const std::string&,
                                         const std::vector<FileFilter>&) override { return {}; }
    void message(const std::string&) override {}
    Status spawn_detached(const std::vector<std::string>&) override { return fail("dialogs unavailable"); }
};
}  // namespace
std::unique_ptr<Dialogs> make_dialogs(App&) { return std::make_unique<NoDialogs>(); }
}  // namespace bx::shell
