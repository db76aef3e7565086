// Test-only automation channel, built only with BX_TEST_HOOKS (never in the shipped program). When
// BREVIX_TEST_SOCKET names a path, the shell listens there on a Unix socket (0600) for line-based JSON
// requests, one answer line each:
//   {"op":"eval","label":L,"script":S}  S is an async function body run in the page of window L (its
//                                       result awaited), once that page has loaded:
//                                       {"ok":true,"value":V} or {"ok":false,"error":E}
//   {"op":"list"}                       {"ok":true,"windows":[{"label","visible","focused","url"}…]}
//   {"op":"quit","code":N}              asks the loop to exit with N (default 0): {"ok":true}
//   {"op":"ping"}                       {"ok":true}
//   {"op":"tray","item":I}             picks the tray menu item I as a click would: {"ok":true}
//   {"op":"probe","name":N}             {"ok":true,"value":V}: a value the program registered under N
// BREVIX_TEST_UPDATER_SETTINGS may name a JSON file that replaces the configured "updater" settings, so
// tests point the updater at a loopback server with their own key and CA.
#pragma once

#include <functional>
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

#ifdef BX_TEST_HOOKS
// Null when the environment names no socket.
Result<std::unique_ptr<TestHooks>> start_test_hooks(GtkShell& shell);
// Probes run on the main thread when asked for.
void register_test_probe(const std::string& name, std::function<Json()> probe);
// The "updater" settings a test put in BREVIX_TEST_UPDATER_SETTINGS, or null.
Json test_updater_settings();
#endif

}  // namespace bx::shell
