// Time from the call to every monitor's pixels in memory, for the Wayland grab in the session it runs in
// (bench/wayland_grab/run.sh starts headless sway and GNOME sessions), against a reference measured in
// the same run:
//   screen copy (sway)  vs  grim writing the same output as PPM to /dev/null (protocol, copy, a process
//                           start and the cheapest encoding: the floor a separate tool gets)
//   portal (GNOME)      vs  GNOME Shell's own screenshot call (org.gnome.Shell.Screenshot), which the
//                           portal makes for us: the floor the portal path gets
// Usage: bench_wayland_grab [runs] (default 11; the first call of each is left out as a warm-up).
#include <gio/gio.h>

#include <functional>

#include "common/bench_common.h"
#include "common/gnome_shell.h"
#include "shell/gtk/wayland/wayland_grab.h"
#include "shell/gtk/wayland/wl_client.h"

using namespace bench;
namespace wl = bx::shell::wayland;

namespace {

void grab_or_die() {
    auto shots = wl::grab_wayland_desktop();
    if (!shots) die(shots.error());
}

// Our share of the portal path: reading, removing and decoding the file GNOME wrote.
std::vector<double> take_times(GDBusConnection* bus, const std::string& file, int runs) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        gnome_shell_screenshot(bus, file);
        const auto t0 = Clock::now();
        if (auto image = wl::take_screenshot_file(file); !image) die(image.error());
        out.push_back(ms_since(t0));
    }
    return out;
}

void report(const char* ours, const std::vector<double>& a, const char* reference, const std::vector<double>& b) {
    std::printf("%-26s median %8.1f ms  worst %8.1f ms  (%zu runs)\n", ours, median(a), worst(a), a.size());
    std::printf("%-26s median %8.1f ms  worst %8.1f ms  (%zu runs)\n", reference, median(b), worst(b), b.size());
    std::printf("ratio %s / %s: %.2f\n", ours, reference, median(a) / median(b));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 11;
    auto client = wl::Client::connect(nullptr, wl::Clock::now() + std::chrono::seconds(10));
    if (!client) die(client.error());
    for (const auto& m : wl::monitors_of((*client)->outputs()))
        std::printf("monitor %s: %gx%g at scale %g\n", m.name.c_str(), m.width, m.height, m.scale);
    const bool screencopy = (*client)->screencopy() != nullptr;
    client->reset();

    const auto ours = times(runs, grab_or_die);
    if (screencopy) {
        const auto grim = times(runs, [] {
            if (run({"grim", "-t", "ppm", "/dev/null"}) != 0) die("grim failed");
        });
        report("screen copy", ours, "grim -t ppm", grim);
    } else {
        GDBusConnection* bus = gnome_screenshot_caller();
        const std::string file = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bench-shell.png";
        const auto shell = times(runs, [&] {
            gnome_shell_screenshot(bus, file);
            fs::remove(file);
        });
        report("portal", ours, "GNOME Shell screenshot", shell);
        const auto take = take_times(bus, file, runs);
        std::printf("%-26s median %8.1f ms  (reading, removing and decoding GNOME's PNG)\n", "of which ours",
                    median(take));
        g_object_unref(bus);
    }
    return 0;
}
