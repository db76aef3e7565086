// The real shell's factory: GTK 3 and WebKitGTK 4.1 over the display platform the session calls for
// (display_platform.h). The composition calls it with what its `Builder` collected.
#pragma once

#include <memory>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/builder.h"

namespace bx::shell {

// Builds the loop and the services. A second start hands over to the running instance and ends the
// process with code 0 here.
Result<std::unique_ptr<Shell>> make_gtk_shell(ShellSpec spec, AppContext context);

}  // namespace bx::shell
