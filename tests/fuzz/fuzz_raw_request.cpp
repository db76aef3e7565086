// The checks on raw requests from pages. Input: header lines "name: value" up to an empty line, then the
// body.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "editor/editor.h"
#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    bx::shell::Invocation call;
    call.raw = true;
    // Reads lines until an empty line or the end of input; a line without a colon is skipped, one
    // leading space is dropped from the value, and a repeated name keeps its last value.
    for (;;) {
        const auto end = in.find('\n');
        const std::string_view line = in.substr(0, end);
        in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        call.headers[std::string(line.substr(0, colon))] = std::string(value);
    }
    // The body is whatever follows the empty line, or nothing if the input ended first.
    call.body = std::make_shared<const std::vector<std::uint8_t>>(in.begin(), in.end());
    auto image = bx::read_raw_image_body(call);
    // An accepted image's pixel buffer must hold exactly byte_size() bytes.
    if (image && image->pixels->size() != image->byte_size()) __builtin_trap();
    auto path = bx::write_target_path(call);
    // The results of these calls are discarded, so they only have to return.
    if (path) (void)bx::with_default_extension(*path, "png");
    (void)bx::header_number(call, "x-width");
    return 0;
}
