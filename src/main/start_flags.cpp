/*
 * Sets each flag when some argument equals it exactly; order, repeats and other arguments do not
 * matter.
 */
#include "main/start_flags.h"

#include <algorithm>

namespace bx {

StartFlags start_flags(const std::vector<std::string>& args) {
    auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    return {.autostart = has(autostart_argument), .capture = has(capture_argument)};
}

}  // namespace bx
