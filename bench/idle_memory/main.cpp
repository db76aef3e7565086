// Idle memory: the total proportional set size (PSS) of a program and every process it started (its
// WebKit processes), once it has settled, for Brevix resting in the tray ("--autostart": one hidden
// overlay per monitor) with one and with three 1920x1080 monitors (RandR virtual monitors on a
// 5760x1080 screen), and for a bare program that shows one WebKitGTK view. Prints the figures and the
// ratios against the goals.
//   bench_idle_memory <brevix> <reference>     (on an X display; see run.sh)
#include "common/bench_common.h"
#include "common/proc_memory.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::mb;
using Sample = bench::MemorySample;

Sample run(const std::vector<std::string>& argv) {
    const bench::ScratchHome home("{\"first_run_done\": true}\n");
    const int pid = home.start(argv, false);
    Sample s = bench::settle_memory(pid);
    bench::stop_tree(pid);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <brevix> <reference>\n", argv[0]);
        return 2;
    }
    const std::string brevix = argv[1], reference = argv[2];

    // The server forgets its monitors when its last client leaves, so one connection is held open.
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    auto xrandr = [](const std::string& args) {
        std::string cmd = "xrandr " + args + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", cmd.c_str());
            std::exit(1);
        }
    };
    xrandr("--setmonitor bx-a 1920/508x1080/286+0+0 screen");

    Sample ref = run({reference});
    Sample one = run({brevix, "--autostart"});
    xrandr("--setmonitor bx-b 1920/508x1080/286+1920+0 none");
    xrandr("--setmonitor bx-c 1920/508x1080/286+3840+0 none");
    Sample three = run({brevix, "--autostart"});
    XCloseDisplay(dpy);

    std::printf("idle memory (total PSS of the program and its WebKit processes, settled)\n");
    std::printf("  reference, one web view          %8.1f MB  (%zu processes)\n", mb(ref.kb), ref.processes);
    std::printf("  brevix --autostart, 1 monitor    %8.1f MB  (%zu processes)\n", mb(one.kb), one.processes);
    std::printf("  brevix --autostart, 3 monitors   %8.1f MB  (%zu processes)\n", mb(three.kb), three.processes);
    double ratio = ref.kb ? double(one.kb) / double(ref.kb) : 0;
    std::printf("  1 monitor / reference            %8.2f    (goal <= 1.15)\n", ratio);
    std::printf("  each further monitor             %8.1f MB  (goal <= 10 MB)\n", mb(three.kb - one.kb) / 2);
    return 0;
}
