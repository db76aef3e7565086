// JPEG through libjpeg-turbo. Its fatal errors jump back here (the default handler would end the
// process); a file that ends early is an error too, not a grey-filled image.
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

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

enum class Step { done, failed, too_large };

// Everything that must survive a jump lives in the caller's frame and is reached through pointers.
Step run(jpeg_decompress_struct* cinfo, JpegError* err, std::FILE* file, std::vector<std::uint8_t>* out,
         std::uint32_t* width, std::uint32_t* height, std::string* size_error) {
    if (setjmp(err->jump)) return Step::failed;
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    if (auto ok = check_decoded_size(cinfo->image_width, cinfo->image_height); !ok) {
        *size_error = ok.error();
        return Step::too_large;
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

Result<PixelImage> decode_jpeg(std::FILE* file) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fatal;
    err.mgr.emit_message = jpeg_emit;
    err.mgr.output_message = jpeg_silent;

    auto pixels = std::make_shared<std::vector<std::uint8_t>>();
    std::uint32_t width = 0, height = 0;
    std::string size_error;
    const Step step = run(&cinfo, &err, file, pixels.get(), &width, &height, &size_error);
    jpeg_destroy_decompress(&cinfo);
    if (step == Step::too_large) return fail(size_error);
    if (step == Step::failed) return fail(std::string("Format error decoding Jpeg: ") + err.text);
    return PixelImage{width, height, std::move(pixels)};
}

}  // namespace bx
