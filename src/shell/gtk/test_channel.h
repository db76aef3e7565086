// Test-only automation channel, built into test builds only (never into the shipped program). When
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
// tests point the updater at a loopback server with their own key and CA; BREVIX_TEST_CONSOLE set sends the
// pages' console messages to standard output. Only test-only sources include this header.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/json.h"
#include "shell/gtk/test_hooks.h"
#include "shell/shell.h"

namespace bx::shell {

// The values "probe" answers, registered as the application's shared state by a test build (a build
// without it answers every probe as unknown). Each runs on the main thread when asked for.
struct TestProbes {
    std::map<std::string, std::function<Json(App&)>> probes;
};

}  // namespace bx::shell
