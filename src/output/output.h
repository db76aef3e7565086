// The output steps shared by the capture and the editor: saving into the screenshot folder, copying to
// the clipboard, showing a folder in the file manager, and the file-name part of a path.
#pragma once

#include <string>
#include <string_view>

#include "base/pixel_image.h"
#include "base/result.h"
#include "base/settings.h"
#include "shell/shell.h"

namespace bx {

// Saves the image into `settings.save_dir` as "{stem}.{ext}", else "{stem} ({n}).{ext}" with n from 2,
// stem from `filename_pattern`, ext "jpg" for JPEG, else "png". Each name is claimed
// atomically (never overwriting anything, a dangling symbolic link included), so two saves in the same
// second get different names. Blocks until written; returns the full path, or the writer's error text.
// `png`, when given, is this image already encoded as PNG and is written as it is when the format is PNG,
// so an image copied and saved is encoded once.
Result<std::string> save_to_folder(const Settings& settings, const PixelImage& image,
                                   const shell::SharedBytes& png = nullptr);

// Puts the image on the clipboard (PNG, then BMP made from the PNG when asked for) through the clipboard
// service. Blocks until the PNG is encoded and the clipboard taken; errors read "clipboard: {}".
// `png`, when given, shares the PNG with a save of the same image: when `*png` already holds the image
// encoded as PNG it is used as it is; otherwise the PNG made for the clipboard is left there.
Status copy_image_to_clipboard(shell::App& app, const PixelImage& image, shell::SharedBytes* png = nullptr);

// Creates the folder (and missing parents) and shows it in the file manager: `xdg-open` started with the
// folder's absolute file:// address as its only argument, by argument list, not waited for.
Status open_folder(shell::App& app, const std::string& path);

// "Could not save to <folder>: <reason>", the reason in the system's words without its error code.
std::string save_failure_text(const std::string& folder, std::string reason);

// The path's last component as UTF-8 (invalid sequences become U+FFFD); empty when there is none
// ("/", "..", a trailing "/").
std::string file_name_of(std::string_view path);

// The file:// address `open_folder` hands over for an absolute path (percent-encoded bytes).
std::string file_uri_of(std::string_view absolute_path);

}  // namespace bx
