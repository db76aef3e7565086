// BMP through stb_image, compiled here with only its BMP reader so that its allocations and limits are
// ours: the file is streamed through callbacks and the pixels land in the image's own buffer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "editor/decode.h"

namespace bx {
namespace {

// The image buffer stb_image is to fill: its one allocation of exactly this size is served from here.
struct PixelTarget {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool handed = false;
};
thread_local PixelTarget* stb_target = nullptr;

void* stb_malloc(std::size_t size) {
    if (stb_target && !stb_target->handed && size == stb_target->size) {
        stb_target->handed = true;
        return stb_target->data;
    }
    return std::malloc(size);
}

void stb_free(void* p) {
    if (stb_target && p == stb_target->data) return;
    std::free(p);
}

[[maybe_unused]] void* stb_realloc(void* p, std::size_t size) {
    if (stb_target && p == stb_target->data) return nullptr;  // the BMP reader never grows its output
    return std::realloc(p, size);
}

}  // namespace
}  // namespace bx

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ASSERT(x) ((void)0)
#define STBI_MALLOC(size) bx::stb_malloc(size)
#define STBI_FREE(p) bx::stb_free(p)
#define STBI_REALLOC(p, size) bx::stb_realloc(p, size)
// Below the 512 MiB limit's side at one row; the real check is ours, before stb_image runs.
#define STBI_MAX_DIMENSIONS (1 << 27)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace bx {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

Error bmp_error(const std::string& text) { return fail("Format error decoding Bmp: " + text); }

struct BmpHeader {
    std::uint64_t width = 0, height = 0, pixels_end = 0;
};

// Reads what stb_image will trust from the header. Every field is unsigned here: stb_image reads the
// compression as a signed number, so values from 0x80000000 up would pass its own check as uncompressed.
// Only the two layouts it reads as stored pixels are let through (0 plain, 3 bit fields); the others are
// run-length or embedded formats it does not decode.
Result<BmpHeader> read_bmp_header(const std::uint8_t* d, std::size_t size, std::uint64_t limit) {
    if (size < 26 || d[0] != 'B' || d[1] != 'M') return bmp_error("not a BMP file");
    const std::uint64_t offset = le32(&d[10]);
    const std::uint32_t dib = le32(&d[14]);
    BmpHeader h;
    std::uint64_t bpp = 0;
    if (dib == 12) {
        h.width = le16(&d[18]);
        h.height = le16(&d[20]);
        bpp = le16(&d[24]);
    } else if (dib >= 40 && size >= 34) {
        h.width = le32(&d[18]);
        const auto height = static_cast<std::int32_t>(le32(&d[22]));
        h.height = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
        bpp = le16(&d[28]);
        const std::uint32_t compression = le32(&d[30]);
        if (compression != 0 && compression != 3)
            return bmp_error("unsupported compression " + std::to_string(compression));
    } else {
        return bmp_error("unsupported header");
    }
    if (auto ok = check_decoded_size(h.width, h.height, limit); !ok) return fail(ok.error());
    if (bpp == 0 || bpp > 32) return bmp_error("unsupported bit depth " + std::to_string(bpp));
    const std::uint64_t row = (h.width * bpp + 31) / 32 * 4;
    h.pixels_end = offset + row * h.height;
    return h;
}

// stb_image reads past the end as zeros; the reader counts what the file really gave.
struct Reader {
    std::FILE* file = nullptr;
    std::uint64_t delivered = 0;
    std::uint8_t head[64] = {};
    std::size_t head_size = 0, head_at = 0;
};

int read_cb(void* user, char* out, int size) {
    auto* r = static_cast<Reader*>(user);
    std::size_t given = 0;
    while (r->head_at < r->head_size && given < std::size_t(size)) out[given++] = char(r->head[r->head_at++]);
    given += std::fread(out + given, 1, std::size_t(size) - given, r->file);
    r->delivered += given;
    return static_cast<int>(given);
}

void skip_cb(void* user, int n) {
    auto* r = static_cast<Reader*>(user);
    for (; n > 0 && r->head_at < r->head_size; --n) ++r->head_at, ++r->delivered;
    if (n <= 0) return;
    // Seeking past the end succeeds; what was skipped counts only as far as the file reaches.
    char buf[4096];
    while (n > 0) {
        const std::size_t got = std::fread(buf, 1, std::min<std::size_t>(sizeof buf, std::size_t(n)), r->file);
        r->delivered += got;
        if (got == 0) return;
        n -= static_cast<int>(got);
    }
}

int eof_cb(void* user) {
    auto* r = static_cast<Reader*>(user);
    return r->head_at >= r->head_size && std::feof(r->file);
}

// The bytes left in the file from its current position, where it can be sized without reading.
std::optional<std::uint64_t> remaining_bytes(std::FILE* file) {
    const long at = std::ftell(file);
    if (at < 0 || std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
    const long end = std::ftell(file);
    if (std::fseek(file, at, SEEK_SET) != 0 || end < at) return std::nullopt;
    return static_cast<std::uint64_t>(end - at);
}

}  // namespace

Result<PixelImage> decode_bmp(std::FILE* file, std::uint64_t limit) {
    Reader reader;
    reader.file = file;
    const std::optional<std::uint64_t> file_size = remaining_bytes(file);
    reader.head_size = std::fread(reader.head, 1, sizeof reader.head, file);
    if (std::ferror(file)) return bmp_error("the file cannot be read");
    auto header = read_bmp_header(reader.head, reader.head_size, limit);
    if (!header) return fail(header.error());
    // A file shorter than its pixel array is refused before its pixels take memory.
    if (file_size && *file_size < header->pixels_end) return bmp_error("the file is truncated");

    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(header->width * header->height * 4));
    PixelTarget target{pixels->data(), pixels->size()};
    stb_target = &target;
    const stbi_io_callbacks callbacks{read_cb, skip_cb, eof_cb};
    int w = 0, h = 0, channels = 0;
    stbi_uc* decoded = stbi_load_from_callbacks(&callbacks, &reader, &w, &h, &channels, 4);
    stb_target = nullptr;
    if (!decoded) return bmp_error(stbi_failure_reason());
    if (decoded != pixels->data()) {
        stbi_image_free(decoded);
        return bmp_error("unexpected layout");
    }
    if (std::uint64_t(w) != header->width || std::uint64_t(h) != header->height) return bmp_error("bad size");
    if (reader.delivered < header->pixels_end) return bmp_error("the file is truncated");
    return PixelImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(pixels)};
}

}  // namespace bx
