// The user's settings: the record, its defaults and normalisation, and the settings file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/image_format.h"
#include "base/json.h"
#include "base/result.h"

namespace bx {

inline constexpr const char* default_filename_pattern = "brevix-{yyyy}{MM}{dd}-{HH}{mm}{ss}";
// A real settings file is well under a kilobyte, even with long folder paths; a larger one is unreadable.
inline constexpr std::size_t max_settings_file_bytes = 1 << 20;

// The defaults are the initial values, but for `save_dir`, which depends on the user's folders
// (`default_settings` fills it in).
struct Settings {
    std::string shortcut = "Control+Backquote";
    bool copy_to_clipboard = true;
    bool save_enabled = false;
    bool open_editor = false;
    std::string save_dir;
    std::string filename_pattern = default_filename_pattern;
    ImageFormat image_format = ImageFormat::png;  // "png" or "jpg" in the file; any other text reads as PNG
    std::uint8_t jpeg_quality = 90;
    bool show_toast = true;
    bool autostart = false;
    bool show_tray_icon = true;
    bool first_run_done = false;
    bool auto_check_updates = true;
    std::string skipped_version;

    bool operator==(const Settings&) const = default;
};

Settings default_settings();
std::string default_save_dir();
std::filesystem::path settings_file_path();
Settings normalize_settings(Settings settings);
Settings read_settings_file();

// The settings to start with. A file that exists but cannot be read or decoded gives the defaults and,
// in `unreadable`, the reader's reason; a missing file is no problem (a first run). Only a regular file of
// at most `max_settings_file_bytes` is read: a FIFO, a device or a huge file is unreadable.
struct LoadedSettings {
    Settings settings;
    std::optional<std::string> unreadable;
};
LoadedSettings load_settings_file();

// Moves an unreadable settings file aside, to "settings.unreadable-YYYYMMDD-HHMMSS.json" beside it (local
// time of `now`; "-2", "-3", … added when taken), so that the next save cannot overwrite it. Returns the
// path it now has.
Result<std::filesystem::path> keep_unreadable_settings_file(std::time_t now);
// Replaces the file through a synced temporary file in its folder: a failed save keeps the old file.
Status write_settings_file(const Settings& settings);
inline Settings clone_settings(const Settings& settings) { return settings; }
std::string write_settings_json(const Settings& settings);
std::optional<int> match_settings_key(std::string_view key);

// Decodes the object or array form (file and `save_settings` argument); the error text names the problem.
Result<Settings> decode_settings(const Json& value);
// Decodes settings-file text strictly (UTF-8, no byte-order mark, no duplicate keys, nothing after).
Result<Settings> parse_settings_text(std::string_view text);
// The pretty file form, byte for byte.
std::string encode_settings_file(const Settings& settings);

// Whether a text is blank by Unicode's White_Space property.
bool is_blank(std::string_view text);

}  // namespace bx
