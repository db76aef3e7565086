// Idle memory: the total proportional set size (PSS) of a program and every process it started (its
// WebKit processes), once it has settled, for Brevix resting in the tray ("--autostart": one hidden
// overlay per monitor) with one and with three 1920x1080 monitors (RandR virtual monitors on a
// 5760x1080 screen), and for a bare program that shows one WebKitGTK view. Prints the figures and the
// ratios against the goals.
//   bench_idle_memory <brevix> <reference>     (on an X display; see run.sh)
#include "common/bench_common.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::map<int, int> parents() {
    std::map<int, int> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid;
        if (rest >> state >> ppid) out[pid] = ppid;
    }
    closedir(d);
    return out;
}

std::set<int> tree(int root) {
    auto p = parents();
    std::set<int> out{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, ppid] : p)
            if (out.count(ppid) && out.insert(pid).second) grew = true;
    }
    return out;
}

long pss_kb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    while (in >> key) {
        if (key == "Pss:" && in >> value) return value;
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

struct Sample {
    long kb = 0;
    std::size_t processes = 0;
};

Sample measure_tree(int root) {
    Sample s;
    for (int pid : tree(root)) {
        s.kb += pss_kb(pid);
        ++s.processes;
    }
    return s;
}

void stop(int pid) {
    auto all = tree(pid);
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(50ms);
        if (i == 99) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    for (int p : all)
        if (p != pid) kill(p, SIGKILL);
}

// Samples every half second until ten samples in a row stay within 1 % (at least 5 s, at most 90 s).
Sample settle(int pid) {
    auto begin = std::chrono::steady_clock::now();
    std::vector<Sample> window;
    Sample last;
    while (std::chrono::steady_clock::now() - begin < 90s) {
        std::this_thread::sleep_for(500ms);
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "the program ended early (status %d)\n", status);
            std::exit(1);
        }
        last = measure_tree(pid);
        window.push_back(last);
        if (window.size() > 10) window.erase(window.begin());
        if (window.size() == 10 && std::chrono::steady_clock::now() - begin >= 5s) {
            long lo = window[0].kb, hi = window[0].kb;
            for (const auto& s : window) lo = std::min(lo, s.kb), hi = std::max(hi, s.kb);
            if (hi - lo <= hi / 100) return last;
        }
    }
    return last;
}

Sample run(const std::vector<std::string>& argv) {
    const bench::ScratchHome home("{\"first_run_done\": true}\n");
    const int pid = home.start(argv, false);
    Sample s = settle(pid);
    stop(pid);
    return s;
}

double mb(long kb) { return kb / 1024.0; }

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
