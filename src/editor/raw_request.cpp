#include "base/ascii.h"
#include "base/utf8.h"
#include "editor/editor.h"
#include "output/image_writer.h"

namespace bx {

namespace {

bool visible_ascii_or_tab(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    return true;
}

const std::string* find_header(const shell::Invocation& call, std::string_view name) {
    auto it = call.headers.find(std::string(name));
    return it == call.headers.end() ? nullptr : &it->second;
}

}  // namespace

Result<std::uint32_t> header_number(const shell::Invocation& call, std::string_view name) {
    auto missing = [&] { return fail("missing " + std::string(name) + " header"); };
    const std::string* value = find_header(call, name);
    if (!value || value->empty() || !visible_ascii_or_tab(*value)) return missing();
    std::string_view digits = *value;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return missing();
    std::uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return missing();
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > 0xffffffffull) return missing();
    }
    return static_cast<std::uint32_t>(number);
}

Result<PixelImage> read_raw_image_body(const shell::Invocation& call) {
    auto width = header_number(call, "x-width");
    if (!width) return fail(width.error());
    auto height = header_number(call, "x-height");
    if (!height) return fail(height.error());
    if (!call.raw || !call.body) return fail("expected raw image bytes");
    // The body is complete here; nothing is allocated from the headers. A product beyond 64 bits never
    // equals a body length.
    std::uint64_t expected = 0;
    if (*width == 0 || *height == 0 ||
        __builtin_mul_overflow(std::uint64_t(*width), std::uint64_t(*height), &expected) ||
        __builtin_mul_overflow(expected, std::uint64_t(4), &expected) || expected != call.body->size())
        return fail("image size mismatch");
    // The body is immutable and shared: it becomes the image's pixels as it is.
    return PixelImage{*width, *height, call.body};
}

Result<std::string> write_target_path(const shell::Invocation& call) {
    const std::string* value = find_header(call, "x-path");
    if (!value || !visible_ascii_or_tab(*value)) return fail("missing x-path header");
    std::string path = utf8::lossy(percent_decode(*value));
    // The system calls would end the path at the NUL and write somewhere else.
    if (path.find('\0') != std::string::npos) return fail(nul_path_error);
    auto ext = path_extension(path);
    const std::string lower = ext ? ascii_lower(*ext) : std::string();
    if (!ext || (lower != "png" && lower != "jpg" && lower != "jpeg")) return fail("choose a .png or .jpg file name");
    return path;
}

std::string with_default_extension(const std::string& path, std::string_view ext) {
    if (path_extension(path)) return path;  // any extension, an empty one after a trailing "." included
    return path + "." + std::string(ext);
}

}  // namespace bx
