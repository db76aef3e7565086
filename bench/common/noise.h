// Deterministic noise for the pictures benchmarks and end-to-end fixtures paint: a 32-bit integer hash
// whose every output bit depends on every input bit, so neighbouring pixels look unrelated.
#pragma once

#include <cstdint>

namespace bench {

inline std::uint32_t noise(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

}  // namespace bench
