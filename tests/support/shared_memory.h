// How much System V shared memory this process has attached, read from /proc: what the X11 grab and
// cairo's uploads keep between uses.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

namespace bx::testing {

inline std::size_t shared_memory_attached() {
    std::ifstream maps("/proc/self/maps");
    std::size_t total = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/SYSV") == std::string::npos) continue;
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2) total += hi - lo;
    }
    return total;
}

}  // namespace bx::testing
