// The real shell's factory: GTK 3 and WebKitGTK 4.1 over the display platform the session calls for
// (display_platform.h). The composition calls it with what its `Builder` collected.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/builder.h"

namespace bx::shell {

// A start's first step, before settings, configuration or display: true when a running instance took
// this start's command line and working folder, and the caller ends with code 0. False when none
// answered; make_gtk_shell then settles it.
bool hand_over_to_running_instance(const std::string& identifier);

// Builds the loop and the services. A second start that raced the running instance's own start hands
// over to it and ends the process with code 0 here.
Result<std::unique_ptr<Shell>> make_gtk_shell(ShellSpec spec, AppContext context);

}  // namespace bx::shell
