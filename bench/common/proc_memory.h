// Memory of a program and every process it started (its WebKit processes): the total proportional set
// size (PSS) read from /proc, split by process and by kind of page (anonymous, file, shared memory), and a
// reading taken once it has settled.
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

// One process's (or one role's) PSS and its anonymous, file-backed and shared-memory parts, in KiB.
struct ProcessMemory {
    long pss = 0, anon = 0, file = 0, shmem = 0;

    ProcessMemory& operator+=(const ProcessMemory& o) {
        pss += o.pss, anon += o.anon, file += o.file, shmem += o.shmem;
        return *this;
    }
};

inline ProcessMemory process_memory(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    ProcessMemory m;
    std::string key;
    long value;
    while (in >> key) {
        long* into = key == "Pss:"         ? &m.pss
                     : key == "Pss_Anon:"  ? &m.anon
                     : key == "Pss_File:"  ? &m.file
                     : key == "Pss_Shmem:" ? &m.shmem
                                           : nullptr;
        if (into && in >> value) *into = value;
        in.ignore(1 << 20, '\n');
    }
    return m;
}

inline long pss_kb(int pid) { return process_memory(pid).pss; }

// What a process of the tree is: "program" for the root, "web" and "network" for WebKit's processes,
// else its command name.
inline std::string process_role(int pid, int root) {
    if (pid == root) return "program";
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    if (comm.rfind("WebKitWebProc", 0) == 0) return "web";
    if (comm.rfind("WebKitNetwork", 0) == 0) return "network";
    return comm;
}

struct MemorySample {
    long kb = 0;
    std::size_t processes = 0;
    long peak_kb = 0;  // the largest reading while settling
    std::map<std::string, ProcessMemory> by_role;
};

inline MemorySample measure_tree(int root) {
    MemorySample s;
    for (int pid : process_tree(root)) {
        const ProcessMemory m = process_memory(pid);
        s.kb += m.pss;
        s.by_role[process_role(pid, root)] += m;
        ++s.processes;
    }
    s.peak_kb = s.kb;
    return s;
}

// The median of each figure over the samples, role by role (a role missing from a sample counts 0).
inline MemorySample median_sample(const std::vector<MemorySample>& samples) {
    auto mid = [](std::vector<long> v) {
        if (v.empty()) return 0L;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto over = [&](auto field) {
        std::vector<long> v;
        for (const auto& s : samples) v.push_back(field(s));
        return mid(v);
    };
    MemorySample out;
    out.kb = over([](const MemorySample& s) { return s.kb; });
    out.peak_kb = over([](const MemorySample& s) { return s.peak_kb; });
    out.processes = std::size_t(over([](const MemorySample& s) { return long(s.processes); }));
    std::set<std::string> roles;
    for (const auto& s : samples)
        for (const auto& [role, m] : s.by_role) roles.insert(role);
    for (const auto& role : roles) {
        auto part = [&](long ProcessMemory::*f) {
            return over([&](const MemorySample& s) {
                auto it = s.by_role.find(role);
                return it == s.by_role.end() ? 0L : it->second.*f;
            });
        };
        out.by_role[role] = {part(&ProcessMemory::pss), part(&ProcessMemory::anon), part(&ProcessMemory::file),
                             part(&ProcessMemory::shmem)};
    }
    return out;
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
