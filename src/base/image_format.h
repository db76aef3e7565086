// The formats Brevix writes images in. The settings file and the pages name them "png" and "jpg".
#pragma once

#include <string_view>

namespace bx {

enum class ImageFormat { png, jpeg };

// The name the settings use, which is also the extension of the files saved in it.
constexpr std::string_view image_format_name(ImageFormat format) { return format == ImageFormat::jpeg ? "jpg" : "png"; }

// Only "jpg" names JPEG; any other text is PNG.
constexpr ImageFormat image_format_named(std::string_view name) {
    return name == "jpg" ? ImageFormat::jpeg : ImageFormat::png;
}

}  // namespace bx
