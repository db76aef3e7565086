#include "main/handlers.h"

namespace bx {

Status app_setup(shell::App&, bool, bool) { return {}; }

}  // namespace bx
