#include "shell/gtk/wayland/monitor_match.h"

#include <cmath>

namespace bx::shell::wayland {

namespace {
bool same_rect(const MonitorInfo& m, const GdkMonitorFacts& g) {
    return std::lround(m.x) == g.x && std::lround(m.y) == g.y && std::lround(m.width) == g.width &&
           std::lround(m.height) == g.height;
}
}  // namespace

std::optional<std::size_t> match_monitor(const MonitorInfo& monitor, const std::vector<GdkMonitorFacts>& listed) {
    if (!monitor.name.empty()) {
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i].connector == monitor.name) return i;
    }
    // A connector both sides know but that differs names another output, whatever its rectangle.
    for (std::size_t i = 0; i < listed.size(); ++i)
        if ((monitor.name.empty() || listed[i].connector.empty()) && same_rect(monitor, listed[i])) return i;
    return std::nullopt;
}

}  // namespace bx::shell::wayland
