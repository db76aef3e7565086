#include "output/output.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/utf8.h"
#include "output/decoders.h"
#include "output/encoders.h"
#include "output/file_name.h"
#include "output/image_writer.h"
#include "shell/services.h"

namespace bx {

Result<std::string> save_to_folder(const Settings& settings, const PixelImage& image, const shell::SharedBytes& png) {
    const std::string stem = expand_file_name(settings.filename_pattern, image.width, image.height);
    const std::string ext(image_format_name(settings.image_format));
    auto name_for = [&](std::uint32_t k) {
        if (k == 0) return stem + "." + ext;
        return stem + " (" + std::to_string(std::uint64_t(k) + 1) + ")." + ext;
    };
    return write_image_file_new(settings.save_dir, name_for, image, settings.jpeg_quality, png.get());
}

Status copy_image_to_clipboard(shell::App& app, const PixelImage& image, shell::SharedBytes* png_out) {
    static constexpr const char* convert_text =
        "clipboard: The image or the text that was about the be transferred to/from the clipboard could not be "
        "converted to the appropriate format.";
    std::size_t bytes = 0;
    if (!rgba_byte_size(image.width, image.height, &bytes) || !image.pixels || image.pixels->size() != bytes ||
        bytes == 0)
        return fail(convert_text);
    shell::SharedBytes png = png_out ? *png_out : nullptr;
    if (!png || png->empty()) {
        auto encoded = encode_png(image.width, image.height, image.data());
        if (!encoded) return fail(convert_text);
        png = std::make_shared<const EncodedBytes>(std::move(encoded).value());
        if (png_out) *png_out = png;
    }
    shell::ClipboardImage offer;
    offer.png = png;
    // The bitmap is made only if a client asks for it, from the PNG: the clipboard holds the image as long
    // as no other program takes it, and the pixels would cost several times the PNG all that while. One
    // whose sizes overflow its header fields is left out; the PNG alone still serves.
    if (bmp_fits(image.width, image.height)) {
        offer.bmp = [png = std::move(png)] {
            auto pixels = decode_png_bytes(*png);
            if (!pixels) return EncodedBytes{};
            auto bmp = encode_bmp(pixels->width, pixels->height, pixels->data());
            return bmp ? std::move(bmp).value() : EncodedBytes{};
        };
    }
    auto done = app.clipboard().set_image(std::move(offer));
    if (!done) return fail("clipboard: " + done.error());
    return {};
}

std::string file_uri_of(std::string_view absolute_path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute_path) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

Status open_folder(shell::App& app, const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    // Only ever an absolute file:// address: a setting like "-x" or "https://…" must not become an option
    // or a web address for the opener.
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    auto uri = file_uri_of(normal);
    return app.dialogs().spawn_detached({"xdg-open", uri});
}

std::string file_name_of(std::string_view path) { return utf8::lossy(last_component(path)); }

std::string save_failure_text(const std::string& folder, std::string reason) {
    // The system's wording without its code, as part of a sentence.
    if (const auto code = reason.rfind(" (os error "); code != std::string::npos && reason.back() == ')')
        reason.erase(code);
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
        reason[0] = char(reason[0] - 'A' + 'a');
    return "Could not save to " + folder + ": " + reason;
}

}  // namespace bx
