// The static application configuration: identity, page policy, plug-in settings, grants, page table and
// the page API scripts, assembled once at start-up from the tables generated out of config/ and ui/.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "main/config_tables.h"
#include "shell/app_context.h"

namespace bx {

// The page table of the generated tables (the program's own by default).
shell::PageTable make_page_table(const gen::PageTables& tables = gen::page_tables());

// Runs on the configuration thread. An error is fatal to start-up.
Result<shell::AppContext> build_app_context(shell::PageTable pages);

// Settings of one plug-in service from the configuration ({"endpoints": [...], ...} for "updater"),
// or null when it has none.
Json configured_plugin(const std::string& name);

// The maker's website from the configuration: its host name ("brevix.example") and its address
// ("https://brevix.example/").
std::string web_domain();
std::string web_address();

}  // namespace bx
