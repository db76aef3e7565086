// The shipped program's side of the test hooks: no automation channel, nothing replaced.
#include "shell/gtk/test_hooks.h"

namespace bx::shell {

Result<std::unique_ptr<TestHooks>> start_test_hooks(GtkShell&) { return std::unique_ptr<TestHooks>(); }

Json test_plugin_settings(const std::string&) { return nullptr; }

bool test_page_console_wanted() { return false; }

}  // namespace bx::shell
