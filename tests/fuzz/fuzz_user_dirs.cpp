// One line of user-dirs.dirs: a folder comes back absolute, without trailing slashes, or not at all.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/user_folders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    for (const std::string home : {"/home/user", "", "/"}) {
        const std::string folder = bx::user_dirs_entry(line, "XDG_PICTURES_DIR", home);
        if (folder.empty()) continue;
        if (folder.front() != '/') __builtin_trap();
        if (folder.size() > 1 && folder.back() == '/') __builtin_trap();
    }
    return 0;
}
