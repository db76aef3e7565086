#include "main/router.h"

namespace bx {

void add_app_commands(CommandTable&) {}

}  // namespace bx
