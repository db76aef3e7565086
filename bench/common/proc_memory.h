// Memory of a program and every process it started (its WebKit processes): the total proportional set
// size (PSS) read from /proc, and a reading taken once it has settled.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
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

namespace bench {

inline std::map<int, int> process_parents() {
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

// `root` and its descendants.
inline std::set<int> process_tree(int root) {
    auto p = process_parents();
    std::set<int> out{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, ppid] : p)
            if (out.count(ppid) && out.insert(pid).second) grew = true;
    }
    return out;
}

inline long pss_kb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    while (in >> key) {
        if (key == "Pss:" && in >> value) return value;
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

struct MemorySample {
    long kb = 0;
    std::size_t processes = 0;
    long peak_kb = 0;  // the largest reading while settling
};

inline MemorySample measure_tree(int root) {
    MemorySample s;
    for (int pid : process_tree(root)) {
        s.kb += pss_kb(pid);
        ++s.processes;
    }
    s.peak_kb = s.kb;
    return s;
}

// Samples every half second until ten samples in a row stay within 1 % (at least `least`, at most 90 s).
inline MemorySample settle_memory(int pid, std::chrono::milliseconds least = std::chrono::seconds(5)) {
    using namespace std::chrono_literals;
    const auto begin = std::chrono::steady_clock::now();
    std::vector<MemorySample> window;
    MemorySample last;
    long peak = 0;
    while (std::chrono::steady_clock::now() - begin < 90s) {
        std::this_thread::sleep_for(500ms);
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "the program ended early (status %d)\n", status);
            std::exit(1);
        }
        last = measure_tree(pid);
        peak = std::max(peak, last.kb);
        window.push_back(last);
        if (window.size() > 10) window.erase(window.begin());
        if (window.size() == 10 && std::chrono::steady_clock::now() - begin >= least) {
            long lo = window[0].kb, hi = window[0].kb;
            for (const auto& s : window) lo = std::min(lo, s.kb), hi = std::max(hi, s.kb);
            if (hi - lo <= hi / 100) break;
        }
    }
    last.peak_kb = peak;
    return last;
}

// Ends a program and every process it started.
inline void stop_tree(int pid) {
    using namespace std::chrono_literals;
    auto all = process_tree(pid);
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

inline double mb(long kb) { return kb / 1024.0; }

}  // namespace bench
