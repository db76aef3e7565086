// WebP through libwebp (the first frame of an animation through its demuxer) and BMP through stb_image.
// Both read the whole file first; the size in the header is checked before any pixel memory is taken.
#include <webp/decode.h>
#include <webp/demux.h>

#include <stb_image.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "editor/decode.h"
#include "shell/os_error.h"

namespace bx {

namespace {

// A compressed file is never larger than this in practice; bigger ones are refused unread.
constexpr std::size_t max_file_bytes = std::size_t(max_decoded_bytes) * 2;

// Returns every byte from the file's current position to its end, refusing more than
// max_file_bytes; the first error is reported through os_error_text(errno), so an empty result
// only means the file had nothing left to read.
Result<std::vector<std::uint8_t>> read_all(std::FILE* file, const char* format) {
    const auto too_large = [&] {
        return fail(std::string("Format error decoding ") + format + ": the file is too large");
    };
    std::vector<std::uint8_t> data;
    // A regular file is sized up front so the buffer never reallocates; the loop then only meets its end
    // (or what was appended meanwhile) and is all that pipes and the like get.
    struct stat st {};
    // When fstat fails, the stream is not a regular file, or ftell returns -1, the up-front read
    // is skipped and the chunk loop below reads everything.
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        const long at = std::ftell(file);
        if (at >= 0 && st.st_size >= at) {
            // For example, a 5000-byte file read from position 100 gives remaining 4900, so one
            // resize and one fread of 4900 bytes.
            const auto remaining = static_cast<std::uint64_t>(st.st_size - at);
            if (remaining > max_file_bytes) return too_large();
            data.resize(static_cast<std::size_t>(remaining));
            const std::size_t got = std::fread(data.data(), 1, data.size(), file);
            // A file that shrank after fstat yields fewer bytes; trimming to `got` keeps zero
            // bytes from standing in for data that was never read.
            data.resize(got);
            if (std::ferror(file)) return fail(os_error_text(errno));
        }
    }
    std::uint8_t chunk[8192];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) break;
        // The cap is tested before appending, so `data` never grows past max_file_bytes, including
        // when the file grew after fstat.
        if (data.size() + got > max_file_bytes) return too_large();
        data.insert(data.end(), chunk, chunk + got);
    }
    // fread returns 0 both at end of file and on error; ferror tells the two apart.
    if (std::ferror(file)) return fail(os_error_text(errno));
    return data;
}

// Gives the text appended after a "Format error decoding WebP: " prefix by decode_webp.
const char* vp8_status_text(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data (the file is truncated)";
        default: return "unknown error";
    }
}

struct AnimFree {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Little-endian field readers for the BMP header; le16 widens to 32 bits so callers mix both
// without casts.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

// stb_image fills missing bytes of an uncompressed BMP with zeros instead of failing; refuse a file
// that is shorter than its pixel array, and anything that is not a BMP at all.
Status check_bmp_header(const std::vector<std::uint8_t>& d) {
    // 26 bytes covers the 14-byte file header plus the 12-byte core header, the shortest form read
    // below.
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return fail("Format error decoding Bmp: not a BMP file");
    const std::uint64_t offset = le32(&d[10]);
    const std::uint32_t dib = le32(&d[14]);
    std::uint64_t width = 0, height = 0, bpp = 0, compression = 0;
    // A 12-byte header has 16-bit width, height and bit count; one of 40 bytes or more has 32-bit
    // fields and a compression word at 30, which needs 34 bytes.
    if (dib == 12) {
        width = le16(&d[18]);
        height = le16(&d[20]);
        bpp = le16(&d[24]);
    } else if (dib >= 40 && d.size() >= 34) {
        width = le32(&d[18]);
        const auto h = static_cast<std::int32_t>(le32(&d[22]));
        // A negative height marks rows stored top-down; only its size matters here, and widening
        // to int64 first keeps INT32_MIN from overflowing.
        height = h < 0 ? std::uint64_t(-std::int64_t(h)) : std::uint64_t(h);
        bpp = le16(&d[28]);
        compression = le32(&d[30]);
    } else {
        return fail("Format error decoding Bmp: unsupported header");
    }
    if (auto ok = check_decoded_size(width, height); !ok) return ok;
    // Only these compression values keep a fixed row layout, so the pixel array length is known;
    // other kinds skip the truncation test.
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (uncompressed && bpp > 0) {
        // Rows are padded to whole 4-byte words: width 3 at 24 bpp gives (72 + 31) / 32 * 4 = 12
        // bytes, so 2 rows at offset 54 need a file of at least 78 bytes.
        const std::uint64_t row = (width * bpp + 31) / 32 * 4;
        if (offset + row * height > d.size()) return fail("Format error decoding Bmp: the file is truncated");
    }
    return {};
}

}  // namespace

Result<PixelImage> decode_webp(std::FILE* file) {
    auto data = read_all(file, "WebP");
    if (!data) return fail(data.error());
    WebPBitstreamFeatures features{};
    if (VP8StatusCode s = WebPGetFeatures(data->data(), data->size(), &features); s != VP8_STATUS_OK)
        return fail(std::string("Format error decoding WebP: ") + vp8_status_text(s));
    if (auto ok = check_decoded_size(std::uint64_t(features.width), std::uint64_t(features.height)); !ok)
        return fail(ok.error());
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    // Four bytes per pixel: 100 × 50 gives 20000.
    const std::size_t bytes = std::size_t(width) * height * 4;

    if (features.has_animation) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return fail("Format error decoding WebP: library mismatch");
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPData input{data->data(), data->size()};
        std::unique_ptr<WebPAnimDecoder, AnimFree> dec(WebPAnimDecoderNew(&input, &options));
        if (!dec) return fail("Format error decoding WebP: bad animation");
        WebPAnimInfo info{};
        // The canvas must match the header size checked above, so the decoder's canvas holds
        // exactly `bytes` and the copy below stays in range.
        if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width != width || info.canvas_height != height)
            return fail("Format error decoding WebP: bad animation");
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
            return fail("Format error decoding WebP: the first frame cannot be decoded");
        // The frame buffer belongs to the decoder and is freed with `dec` on return, so it is
        // copied out.
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(frame, frame + bytes);
        return PixelImage{width, height, std::move(pixels)};
    }

    auto pixels = std::make_shared<std::vector<std::uint8_t>>(bytes);
    if (!WebPDecodeRGBAInto(data->data(), data->size(), pixels->data(), bytes, static_cast<int>(width * 4)))
        return fail("Format error decoding WebP: the image data is damaged or truncated");
    return PixelImage{width, height, std::move(pixels)};
}

Result<PixelImage> decode_bmp(std::FILE* file) {
    auto data = read_all(file, "Bmp");
    if (!data) return fail(data.error());
    // stb_image takes an int length; this bound keeps the cast below from overflowing.
    if (data->size() > 0x7fffffff) return fail("Format error decoding Bmp: the file is too large");
    if (auto ok = check_bmp_header(*data); !ok) return fail(ok.error());
    const int length = static_cast<int>(data->size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data->data(), length, &w, &h, &channels))
        return fail(std::string("Format error decoding Bmp: ") + stbi_failure_reason());
    // stb's own reading of the header gives the size it will decode, which is checked again before
    // it allocates.
    if (auto ok = check_decoded_size(std::uint64_t(w), std::uint64_t(h)); !ok) return fail(ok.error());
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_memory(data->data(), length, &w, &h, &channels, 4), stbi_image_free);
    if (!decoded) return fail(std::string("Format error decoding Bmp: ") + stbi_failure_reason());
    const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
    // The stb buffer is released by stbi_image_free when `decoded` goes out of scope, so the
    // pixels are copied into a vector the image can share.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(decoded.get(), decoded.get() + bytes);
    return PixelImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(pixels)};
}

}  // namespace bx
