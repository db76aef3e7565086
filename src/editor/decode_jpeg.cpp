// JPEG through libjpeg-turbo. Its fatal errors jump back here (the default handler would end the
// process); a file that ends early is an error too, not a grey-filled image. Pixels are decoded straight
// into the image's buffer. A progressive (multi-scan) file also needs libjpeg's whole-image coefficient
// store (from half the image's RGBA bytes for grey up to 1.5 times for unsubsampled colour, twice for
// CMYK), which the library cannot make smaller or move out of memory: the store counts against the limit
// together with the image, and the file is checked to be complete before the store is taken.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "editor/decode.h"

namespace bx {

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fatal(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    err->mgr.format_message(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

void jpeg_emit(j_common_ptr cinfo, int level) {
    // Warnings (level -1) are dropped, except missing image data: the library would fill it with grey.
    const int code = cinfo->err->msg_code;
    if (level == -1 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_fatal(cinfo);
}

void jpeg_silent(j_common_ptr) {}

enum class Step { done, failed, too_large, truncated };

int next_byte(std::FILE* file) { return std::getc(file); }

// Walks the file's markers from the start of image to its end: segments are skipped by their length and
// entropy-coded data up to the next marker. True when an end-of-image marker is reached before the file
// ends. Leaves the file where it was.
bool jpeg_is_complete(std::FILE* file) {
    const long start = std::ftell(file);
    if (start < 0) return true;  // not seekable: the decoder alone finds a missing end
    bool complete = false;
    if (next_byte(file) == 0xff && next_byte(file) == 0xd8) {
        bool in_scan = false;
        for (int c = next_byte(file); c != EOF;) {
            if (c != 0xff) {
                if (!in_scan) break;  // stray bytes between segments: leave the judgement to the decoder
                c = next_byte(file);
                continue;
            }
            int marker = next_byte(file);
            while (marker == 0xff) marker = next_byte(file);  // fill bytes
            if (marker == EOF) break;
            if (marker == 0x00 || (marker >= 0xd0 && marker <= 0xd7)) {  // stuffed byte or restart marker
                c = next_byte(file);
                continue;
            }
            if (marker == 0xd9) {
                complete = true;
                break;
            }
            const int hi = next_byte(file), lo = next_byte(file);
            if (lo == EOF) break;
            const long length = (long(hi) << 8 | lo) - 2;
            if (length < 0 || std::fseek(file, length, SEEK_CUR) != 0) break;
            in_scan = marker == 0xda;
            c = next_byte(file);
        }
    }
    std::clearerr(file);
    if (std::fseek(file, start, SEEK_SET) != 0) return true;
    return complete;
}

// The bytes of libjpeg's whole-image coefficient store, sized as the library sizes it: each component's
// blocks rounded up to whole MCUs, 64 coefficients of 2 bytes each.
std::uint64_t coefficient_store_bytes(const jpeg_decompress_struct& cinfo) {
    auto round_up = [](std::uint64_t v, std::uint64_t m) { return (v + m - 1) / m * m; };
    std::uint64_t bytes = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        bytes += round_up(c.width_in_blocks, std::uint64_t(c.h_samp_factor)) *
                 round_up(c.height_in_blocks, std::uint64_t(c.v_samp_factor)) * sizeof(JBLOCK);
    }
    return bytes;
}

// Everything that must survive a jump lives in the caller's frame and is reached through pointers.
Step run(jpeg_decompress_struct* cinfo, JpegError* err, std::FILE* file, std::uint64_t limit, bool complete,
         std::vector<std::uint8_t>* out, std::uint32_t* width, std::uint32_t* height, std::string* size_error) {
    if (setjmp(err->jump)) return Step::failed;
    jpeg_create_decompress(cinfo);
    // libjpeg's own stores never exceed the limit either (it has no backing store: a file that needs more
    // fails); the check below refuses such a file first, in plain words.
    cinfo->mem->max_memory_to_use = static_cast<long>(limit);
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    if (auto ok = check_decoded_size(cinfo->image_width, cinfo->image_height, limit); !ok) {
        *size_error = ok.error();
        return Step::too_large;
    }
    if (jpeg_has_multiple_scans(cinfo)) {
        if (!complete) return Step::truncated;
        const std::uint64_t rgba = std::uint64_t(cinfo->image_width) * cinfo->image_height * 4;
        if (coefficient_store_bytes(*cinfo) > limit - rgba) {
            *size_error = "The image is too large to open as a progressive JPEG (" +
                          std::to_string(cinfo->image_width) + " × " + std::to_string(cinfo->image_height) + ")";
            return Step::too_large;
        }
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(cinfo);
    *width = cinfo->output_width;
    *height = cinfo->output_height;
    const std::size_t stride = std::size_t(*width) * 4;
    out->resize(stride * *height);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out->data() + stride * cinfo->output_scanline;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    if (cmyk) {
        // Adobe writes inverted CMYK; others store ink amounts.
        const bool inverted = cinfo->saw_Adobe_marker;
        for (std::size_t i = 0; i < out->size(); i += 4) {
            std::uint8_t* p = out->data() + i;
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
            p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(cinfo);
    return Step::done;
}

}  // namespace

Result<PixelImage> decode_jpeg(std::FILE* file, std::uint64_t limit) {
    const bool complete = jpeg_is_complete(file);
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fatal;
    err.mgr.emit_message = jpeg_emit;
    err.mgr.output_message = jpeg_silent;

    auto pixels = std::make_shared<std::vector<std::uint8_t>>();
    std::uint32_t width = 0, height = 0;
    std::string size_error;
    const Step step = run(&cinfo, &err, file, limit, complete, pixels.get(), &width, &height, &size_error);
    jpeg_destroy_decompress(&cinfo);
    if (step == Step::too_large) return fail(size_error);
    if (step == Step::truncated) return fail("Format error decoding Jpeg: the file is truncated");
    if (step == Step::failed) return fail(std::string("Format error decoding Jpeg: ") + err.text);
    return PixelImage{width, height, std::move(pixels)};
}

}  // namespace bx
