// The single-instance message reader on what a connection sent; a message it reads encodes back to the
// same bytes.
#include <cstdint>
#include <string_view>

#include "shell/gtk/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace si = bx::shell::single_instance;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    auto read = si::read_message(in);
    if (read.state != si::ReadState::complete) return 0;
    const std::string again = si::encode_message(read.message.args, read.message.cwd);
    if (in.substr(0, again.size()) != again) __builtin_trap();
    return 0;
}
