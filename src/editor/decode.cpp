/*
 * Picks an image decoder from a path's extension, runs it on a file opened here, and turns decoder
 * error texts into plain sentences. decode_image_file opens and buffers the file, maps the
 * extension through image_kind_for_extension, and dispatches through decode_image to one
 * per-format decoder with the shared byte limit. It then checks that the returned buffer's size
 * matches the image's claimed byte size. plain_decode_error accepts any text but rewrites only
 * those shaped "Format error decoding X: detail".
 */
#include "editor/decode.h"

#include <cerrno>
#include <memory>

#include "base/ascii.h"
#include "output/image_writer.h"

namespace bx {

// Per-format decoders, one file each (PNG in the output codecs).
Result<PixelImage> decode_jpeg(std::FILE* file, std::uint64_t limit);
Result<PixelImage> decode_gif(std::FILE* file, std::uint64_t limit);
Result<PixelImage> decode_bmp(std::FILE* file, std::uint64_t limit);
Result<PixelImage> decode_webp(std::FILE* file, std::uint64_t limit);

namespace {

// Lets unique_ptr close the FILE on every return path of decode_image_file, early failures
// included.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Example: "Format error decoding Bmp: the file is truncated" gives format "Bmp", then "BMP", then
// "The file is damaged or is not a BMP image (the file is truncated)". An empty detail adds no
// parentheses.
std::string plain_decode_error(const std::string& error) {
    constexpr std::string_view prefix = "Format error decoding ";
    if (!error.starts_with(prefix)) return error;
    const auto colon = error.find(": ", prefix.size());
    if (colon == std::string::npos) return error;
    std::string format = error.substr(prefix.size(), colon - prefix.size());
    // "WebP" keeps its own case; the others are written in capitals.
    if (format != "WebP")
        for (char& c : format) c = ascii_upper(c);
    std::string text = "The file is damaged or is not a " + format + " image";
    if (const std::string detail = error.substr(colon + 2); !detail.empty()) text += " (" + detail + ")";
    return text;
}

Result<ImageKind> image_kind_for_extension(std::string_view extension) {
    // Lowercased first, so "JPG" and "Jpeg" both map to jpeg; the error still quotes the extension
    // as given.
    const std::string ext = ascii_lower(extension);
    if (ext == "png") return ImageKind::png;
    if (ext == "jpg" || ext == "jpeg") return ImageKind::jpeg;
    if (ext == "gif") return ImageKind::gif;
    if (ext == "bmp") return ImageKind::bmp;
    if (ext == "webp") return ImageKind::webp;
    return fail("The file extension `." + std::string(extension) + "` was not recognized as an image format");
}

Result<PixelImage> decode_image(std::FILE* file, ImageKind kind, std::uint64_t limit, const PngProgress* progress) {
    switch (kind) {
        case ImageKind::png: return decode_png(file, limit, progress);
        case ImageKind::jpeg: return decode_jpeg(file, limit);
        case ImageKind::gif: return decode_gif(file, limit);
        case ImageKind::bmp: return decode_bmp(file, limit);
        case ImageKind::webp: return decode_webp(file, limit);
    }
    // Reached only by a value outside the five enumerators, since each case returns.
    return fail("unknown image kind");
}

Result<PixelImage> decode_image_file(const std::string& path, const PngProgress* progress) {
    // The file is opened before its name is judged, so a missing file reports the system's error.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return fail(os_error_text(errno));
    std::setvbuf(file.get(), nullptr, _IOFBF, 8192);

    auto ext = path_extension(path);
    // A path with no extension, or an empty one, gets this fixed message rather than the
    // unrecognized-extension error.
    if (!ext || ext->empty()) return fail("The image format could not be determined");
    auto kind = image_kind_for_extension(*ext);
    if (!kind) return fail(kind.error());
    auto image = decode_image(file.get(), *kind, max_decoded_bytes, progress);
    if (!image) return image;
    // A decoder never hands back less than it claims.
    if (!image->pixels || image->pixels->size() != image->byte_size()) return fail("bad image buffer");
    return image;
}

}  // namespace bx
