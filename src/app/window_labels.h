// The labels of the program's windows. Pages and tests find windows by them, so each is written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

inline constexpr const char* settings_label = "settings";
inline constexpr const char* updater_window_label = "updater";
// Followed by a number: the editor's counter, the overlay's monitor id.
inline constexpr std::string_view editor_label_prefix = "editor-";
inline constexpr std::string_view overlay_label_prefix = "overlay-";

inline bool is_editor_label(std::string_view label) { return label.starts_with(editor_label_prefix); }
inline bool is_overlay_label(std::string_view label) { return label.starts_with(overlay_label_prefix); }
inline std::string editor_label(std::uint32_t n) { return std::string(editor_label_prefix) + std::to_string(n); }
inline std::string overlay_label(std::uint32_t monitor_id) {
    return std::string(overlay_label_prefix) + std::to_string(monitor_id);
}

}  // namespace bx
