// Image files into 8-bit RGBA: PNG, JPEG, GIF (first frame), BMP and WebP (first frame), the decoder
// chosen by the file name's extension alone. Every decoder reads the size from the header first and
// refuses an image above the limit before any pixel memory is taken, then decodes straight into the
// image's own buffer, so a decode holds little more than the RGBA bytes it returns (libjpeg's coefficient
// store for progressive files comes on top and counts against the limit with the image; libwebp's
// lossless pixel store comes on top too). Library errors come back as texts, never as an exit or a jump
// out of this module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/pixel_image.h"
#include "base/result.h"
#include "output/decoders.h"  // the PNG decoder and the size check every decoder shares

namespace bx {

enum class ImageKind { png, jpeg, gif, bmp, webp };

// The decoder for an extension (ASCII case ignored), or the codecs' "not recognized" error.
Result<ImageKind> image_kind_for_extension(std::string_view extension);

// Opens the file (through an 8 KiB buffer) and decodes it as its extension says; a PNG tells `progress`,
// when given, how its decoding goes.
Result<PixelImage> decode_image_file(const std::string& path, const PngProgress* progress = nullptr);

// One decoder on an open file, read from its current position; images whose RGBA bytes (with a
// progressive JPEG's coefficient store) exceed `limit` are refused.
Result<PixelImage> decode_image(std::FILE* file, ImageKind kind, std::uint64_t limit = max_decoded_bytes,
                                const PngProgress* progress = nullptr);

// A decoder's error in plain words for the user: "The file is damaged or is not a PNG image (end of
// stream)" for "Format error decoding Png: end of stream"; any other text as it is.
std::string plain_decode_error(const std::string& error);

}  // namespace bx
