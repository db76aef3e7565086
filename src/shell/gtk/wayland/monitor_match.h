// Which of GDK's monitors a monitor of the Wayland grab is. The grab names outputs by their registry
// name on a connection of its own, which GDK does not show; both know the connector ("DP-1": wl_output's
// or xdg-output's name, GDK's plug name) and the logical rectangle (xdg-output's, GDK's geometry). The
// connector decides, as it is unique among the outputs and stays when the layout changes; the rectangle
// only where a side does not know the connector (a compositor without output names).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace bx::shell::wayland {

// A monitor as GDK lists it.
struct GdkMonitorFacts {
    std::string connector;  // empty when GDK does not know it
    int x = 0, y = 0, width = 0, height = 0;
};

// The index in `listed` of the monitor showing `monitor`; nothing when none does (it has just gone).
std::optional<std::size_t> match_monitor(const MonitorInfo& monitor, const std::vector<GdkMonitorFacts>& listed);

}  // namespace bx::shell::wayland
