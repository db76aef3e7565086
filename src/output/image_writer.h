// Writes one image into a file: JPEG when the name's extension is "jpg" or "jpeg" in any letter case,
// PNG otherwise. The name is never changed; the name decides the format.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/image_format.h"
#include "base/pixel_image.h"
#include "base/result.h"

#include "base/os_error.h"

namespace bx {

// Encodes first, then writes a temporary file beside the target and renames it into place, so a failure
// leaves whatever was at the path untouched and no partial file behind. Missing folders are created. A
// replaced file keeps its mode and group, and a symbolic link its target (`write_file_keeping`).
// Errors: the system's "{} (os error {})" texts, or the encoders' "Format error encoding ..." texts.
Status write_image_file(const std::string& path, const PixelImage& image, std::uint8_t quality);

// Writes the image into `folder` (created when missing) under the first of the names name_for(0),
// name_for(1), … that nothing in the folder occupies, claimed atomically so that concurrent writers never
// share or replace a file. The format follows name_for(0)'s extension. Returns the full path written.
// `png`, when given, is the image already encoded as PNG and is written as it is for the PNG format.
Result<std::string> write_image_file_new(const std::string& folder,
                                         const std::function<std::string(std::uint32_t)>& name_for,
                                         const PixelImage& image, std::uint8_t quality,
                                         const std::vector<std::uint8_t>* png = nullptr);

// Whether a name in the folder is one that write_image_file_new writes under before the image takes its
// own; those that no writer holds any more are what saves cut short left behind.
bool is_save_temporary(std::string_view name);

// The path's last component; empty when there is none ("/", "..", a trailing "/"). Trailing "/" and "."
// components are skipped.
std::string_view last_component(std::string_view path);

// The extension as the writer sees it: none for no file name, "..", a name without "." or with only a
// leading "."; else the text after the last "." (empty for a trailing "."); none when not valid UTF-8.
std::optional<std::string> path_extension(std::string_view path);

// JPEG for "jpg"/"jpeg" in any ASCII letter case, PNG for anything else.
ImageFormat image_format_for_path(std::string_view path);

}  // namespace bx
