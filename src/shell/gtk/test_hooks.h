// Where the test-only automation channel plugs into the shell. Test builds link the channel,
// test_hooks.cpp (see test_channel.h); the shipped program links no_test_hooks.cpp, whose hooks do nothing,
// so it carries no channel at all.
#pragma once

#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace bx::shell {

class GtkShell;

class TestHooks {
public:
    virtual ~TestHooks() = default;
};

// The running channel; null when the build has none or the environment names no socket.
Result<std::unique_ptr<TestHooks>> start_test_hooks(GtkShell& shell);
// Plug-in settings a test put in place of the configured ones, or null to keep those.
Json test_plugin_settings(const std::string& name);
// Whether the pages' console messages are to go to standard output.
bool test_page_console_wanted();

}  // namespace bx::shell
