// The shipped program's build parts: nothing beyond the areas' own (test_build.cpp adds the tests' ones).
#include "main/router.h"

namespace bx {

void add_build_parts(shell::Builder&, CommandTable&) {}

}  // namespace bx
