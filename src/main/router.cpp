#include "main/handlers.h"

namespace bx {

bool invoke_router(shell::App&, shell::Invocation&&, shell::Responder) { return false; }

}  // namespace bx
