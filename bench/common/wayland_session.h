// What the benchmarks share in a Wayland session (tests/support/with-sway.sh, with-gnome.sh): a program's
// standard output, the first output's size, and the tests' input tool kept running.
#pragma once

#include <cstring>
#include <string>

#include "common/bench_common.h"

namespace bench {

// Runs argv and answers what it wrote to standard output; empty when it failed.
inline std::string output_of(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    const pid_t pid = spawn(argv, environ, fds[1]);
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

struct OutputSize {
    int width = 0, height = 0;  // device pixels
};

// The first output as the tests' tool lists it ("NAME X Y W H MODE_W MODE_H SCALE").
inline OutputSize first_output(const std::string& tool) {
    const std::string line = output_of({tool, "outputs"});
    char name[64];
    int x, y, w, h;
    OutputSize out;
    if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d %d", name, &x, &y, &w, &h, &out.width, &out.height) != 7)
        die("no output: " + line);
    return out;
}

// Starts argv with pipes for its standard input (`*to`) and output (`*from`).
inline pid_t spawn_piped(const std::vector<std::string>& argv, int* to, FILE** from) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) die("cannot start " + argv[0]);
    close(in[0]);
    close(out[1]);
    *to = in[1];
    *from = fdopen(out[0], "r");
    return pid;
}

// The tests' input tool ("wayland_tool input"), kept running: one command a line, each answered once the
// compositor has handled it.
class Input {
public:
    explicit Input(const std::string& tool) {
        pid_ = spawn_piped({tool, "input"}, &to_, &from_);
        char line[512] = {};
        if (!std::fgets(line, sizeof line, from_) || std::strncmp(line, "ready", 5) != 0)
            die("the input tool did not start: " + std::string(line));
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        close(to_);
        std::fclose(from_);
        stop(pid_);
    }

    // "move X Y", "press left", "release left", "key Escape", …
    void send(const std::string& command) const {
        const std::string line = command + "\n";
        if (write(to_, line.data(), line.size()) != ssize_t(line.size())) die("the input tool went away");
        char answer[512] = {};
        if (!std::fgets(answer, sizeof answer, from_)) die("the input tool went away");
        if (std::strncmp(answer, "ok", 2) != 0) die("input \"" + command + "\": " + answer);
    }
    void move(int x, int y) const { send("move " + std::to_string(x) + " " + std::to_string(y)); }

private:
    pid_t pid_ = 0;
    int to_ = -1;
    FILE* from_ = nullptr;
};

}  // namespace bench
