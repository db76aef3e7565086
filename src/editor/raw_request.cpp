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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Invalid UTF-8 sequences become U+FFFD (one per maximal invalid prefix, as the usual lossy decoders do).
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) len = 2;
        else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            if (c == 0xe0) lo = 0xa0;
            if (c == 0xed) hi = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            if (c == 0xf0) lo = 0x90;
            if (c == 0xf4) hi = 0x8f;
        }
        std::size_t good = 1;
        if (len) {
            for (; good < len && i + good < n; ++good) {
                const unsigned char b = at(i + good);
                const unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xbf;
                if (b < l || b > h) break;
            }
        }
        if (len && good == len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            i += good;
        }
    }
    return out;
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
    if (*width == 0 || *height == 0 || __builtin_mul_overflow(std::uint64_t(*width), std::uint64_t(*height), &expected) ||
        __builtin_mul_overflow(expected, std::uint64_t(4), &expected) || expected != call.body->size())
        return fail("image size mismatch");
    // The body is immutable and shared: it becomes the image's pixels as it is.
    return PixelImage{*width, *height, call.body};
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

Result<std::string> write_target_path(const shell::Invocation& call) {
    const std::string* value = find_header(call, "x-path");
    if (!value || !visible_ascii_or_tab(*value)) return fail("missing x-path header");
    std::string path = utf8_lossy(percent_decode(*value));
    auto ext = path_extension(path);
    std::string lower = ext ? *ext : std::string();
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!ext || (lower != "png" && lower != "jpg" && lower != "jpeg")) return fail("choose a .png or .jpg file name");
    return path;
}

std::string with_default_extension(const std::string& path, std::string_view ext) {
    if (path_extension(path)) return path;  // any extension, an empty one after a trailing "." included
    return path + "." + std::string(ext);
}

}  // namespace bx
