// brevix-capture: what a desktop's key binding runs to capture. It hands "--capture" to the running
// instance and ends; only when none answers does it become `brevix --capture` beside it, which starts
// Brevix to capture. The full program loads some 190 libraries before its main can hand over (over a
// tenth of a second, all of it before the overlay can show); this links the C++ runtime alone.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "shell/instance/instance_channel.h"

#ifndef BX_IDENTIFIER
#error "BX_IDENTIFIER: the identifier the program's single-instance channel is named after"
#endif

int main(int, char**) {
    using namespace bx;
    // The program sits beside this file; both are installed (and built) into one folder.
    auto self = running_executable();
    std::string program = "brevix";
    if (self) {
        std::string path = *self;
        if (constexpr std::string_view replaced = " (deleted)"; path.ends_with(replaced))
            path.resize(path.size() - replaced.size());
        program = path.substr(0, path.rfind('/') + 1) + "brevix";
    }
    const std::vector<std::string> args{program, "--capture"};
    if (shell::single_instance::hand_over_if_listening(BX_IDENTIFIER, args, working_folder()) ==
        shell::single_instance::HandOver::taken)
        return 0;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "brevix-capture: cannot start %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}
