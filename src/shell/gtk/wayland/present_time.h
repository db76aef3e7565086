// The time to give with a request to raise and focus a window in a Wayland session. Wayland compositors
// stamp input events with CLOCK_MONOTONIC in milliseconds (mutter and wlroots alike, virtual devices
// included); a request carrying that clock's reading now is no older than any input the person made, so
// focus-stealing prevention lets it through, as it should for a window shown at the person's request.
#pragma once

#include <cstdint>
#include <ctime>

namespace bx::shell::wayland {

inline std::uint32_t present_time_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The protocol's time is 32 bits of milliseconds and wraps, as the compositor's does.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

}  // namespace bx::shell::wayland
