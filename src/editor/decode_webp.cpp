// WebP through libwebp (the first frame of an animation through its demuxer). The whole file is read
// first; the size in the header is checked before any pixel memory is taken.
#include <webp/decode.h>
#include <webp/demux.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/os_error.h"
#include "editor/decode.h"

namespace bx {

namespace {

// A compressed file is never larger than this in practice; bigger ones are refused unread.
constexpr std::size_t max_file_bytes = std::size_t(max_decoded_bytes) * 2;

Result<std::vector<std::uint8_t>> read_all(std::FILE* file, const char* format) {
    const auto too_large = [&] {
        return fail(std::string("Format error decoding ") + format + ": the file is too large");
    };
    std::vector<std::uint8_t> data;
    // A regular file is sized up front so the buffer never reallocates; the loop then only meets its end
    // (or what was appended meanwhile) and is all that pipes and the like get.
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        const long at = std::ftell(file);
        if (at >= 0 && st.st_size >= at) {
            const auto remaining = static_cast<std::uint64_t>(st.st_size - at);
            if (remaining > max_file_bytes) return too_large();
            data.resize(static_cast<std::size_t>(remaining));
            const std::size_t got = std::fread(data.data(), 1, data.size(), file);
            data.resize(got);
            if (std::ferror(file)) return fail(os_error_text(errno));
        }
    }
    std::uint8_t chunk[8192];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) break;
        if (data.size() + got > max_file_bytes) return too_large();
        data.insert(data.end(), chunk, chunk + got);
    }
    if (std::ferror(file)) return fail(os_error_text(errno));
    return data;
}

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

struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct IteratorRelease {
    void operator()(WebPIterator* it) const { WebPDemuxReleaseIterator(it); }
};

}  // namespace

Result<PixelImage> decode_webp(std::FILE* file, std::uint64_t limit) {
    auto data = read_all(file, "WebP");
    if (!data) return fail(data.error());
    WebPBitstreamFeatures features{};
    if (VP8StatusCode s = WebPGetFeatures(data->data(), data->size(), &features); s != VP8_STATUS_OK)
        return fail(std::string("Format error decoding WebP: ") + vp8_status_text(s));
    if (auto ok = check_decoded_size(std::uint64_t(features.width), std::uint64_t(features.height), limit); !ok)
        return fail(ok.error());
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    const std::size_t stride = std::size_t(width) * 4;

    if (!features.has_animation) {
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(stride * height);
        if (!WebPDecodeRGBAInto(data->data(), data->size(), pixels->data(), pixels->size(), static_cast<int>(stride)))
            return fail("Format error decoding WebP: the image data is damaged or truncated");
        return PixelImage{width, height, std::move(pixels)};
    }

    // The first frame of an animation is a key frame on a transparent canvas: it is decoded straight into
    // its place there (the animation decoder would hold two more canvases and a copy).
    const WebPData input{data->data(), data->size()};
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&input));
    if (!demux) return fail("Format error decoding WebP: bad animation");
    if (WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != width ||
        WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != height)
        return fail("Format error decoding WebP: bad animation");
    WebPIterator frame{};
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return fail("Format error decoding WebP: the file holds no frame");
    std::unique_ptr<WebPIterator, IteratorRelease> frame_guard(&frame);
    if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
        std::uint64_t(frame.x_offset) + std::uint64_t(frame.width) > width ||
        std::uint64_t(frame.y_offset) + std::uint64_t(frame.height) > height)
        return fail("Format error decoding WebP: bad animation");

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail("Format error decoding WebP: library mismatch");
    if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input) != VP8_STATUS_OK ||
        config.input.width != frame.width || config.input.height != frame.height)
        return fail("Format error decoding WebP: the first frame cannot be decoded");
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(stride * height);
    const std::size_t first = std::size_t(frame.y_offset) * stride + std::size_t(frame.x_offset) * 4;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels->data() + first;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = pixels->size() - first;
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return fail(std::string("Format error decoding WebP: the first frame cannot be decoded: ") +
                    vp8_status_text(status));
    return PixelImage{width, height, std::move(pixels)};
}

}  // namespace bx
