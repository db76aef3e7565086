// File stems from the file-name template: date/time and size tokens, characters a file name cannot hold
// replaced, ends trimmed, never empty. No extension is added here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

// One reading of the local clock; every token of one expansion shows this one instant.
struct LocalTime {
    long long year = 1970;  // full year, e.g. 2025
    int month = 1;          // 1..12
    int day = 1;            // 1..31
    int hour = 0, minute = 0, second = 0;
    int millisecond = 0;  // 0..999, truncated
};

// Reads the wall clock once and converts it to local time (UTC if the zone cannot be read).
LocalTime local_time_now();

// The stem for `pattern` at the current local time, with {w} and {h} from the image size.
std::string expand_file_name(std::string_view pattern, std::uint32_t width, std::uint32_t height);
// The same at a given instant (tests inject a fixed clock here).
std::string expand_file_name_at(std::string_view pattern, std::uint32_t width, std::uint32_t height,
                                const LocalTime& time);

// Body of the command `preview_file_name`: the example name "{stem}.{ext}" for an 800 × 500 image; a blank
// pattern means the default template; the extension is "jpg" only for a format of exactly "jpg".
std::string preview_file_name(std::string_view pattern, std::string_view format);
std::string preview_file_name_at(std::string_view pattern, std::string_view format, const LocalTime& time);

}  // namespace bx
