/*
 * Defines the settings file format and how it is loaded and saved. One table, fields, maps each
 * JSON key to a Settings member and the kind of value it takes; set_field decodes a value into a
 * member and encode_value writes one back, so decoding (an object by key, an array by position)
 * and both encoders follow the same order. Loading reads the file within a size bound, checks
 * UTF-8, the byte-order mark, syntax and duplicate top-level keys before decoding, then
 * normalises, and any failure gives the defaults plus a reason. An unreadable file can be renamed
 * aside so that a later write does not replace it.
 */
#include "base/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>
#include "base/files.h"
#include "base/os_error.h"
#include "base/user_folders.h"
#include "base/utf8.h"

namespace bx {
namespace {

struct TextField {
    std::string Settings::*member;
    bool path = false;  // refuses a NUL, which would end the path early in the system calls
};
struct FlagField {
    bool Settings::*member;
};
struct ByteField {
    std::uint8_t Settings::*member;
};
struct FormatField {
    ImageFormat Settings::*member;
};
// The alternative held in kind picks both the JSON type accepted on decoding and the form written
// on encoding; the member pointer says where the value lives in Settings.
struct Field {
    std::string_view name;
    std::variant<TextField, FlagField, ByteField, FormatField> kind;
};

// Merges the lambdas into one visitor for std::visit, one call operator per field kind.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The record's fields in file order, with the JSON type each takes.
constexpr std::array<Field, 14> fields = {{
    {"shortcut", TextField{&Settings::shortcut}},
    {"copy_to_clipboard", FlagField{&Settings::copy_to_clipboard}},
    {"save_enabled", FlagField{&Settings::save_enabled}},
    {"open_editor", FlagField{&Settings::open_editor}},
    {"save_dir", TextField{&Settings::save_dir, true}},
    {"filename_pattern", TextField{&Settings::filename_pattern}},
    {"image_format", FormatField{&Settings::image_format}},
    {"jpeg_quality", ByteField{&Settings::jpeg_quality}},
    {"show_toast", FlagField{&Settings::show_toast}},
    {"autostart", FlagField{&Settings::autostart}},
    {"show_tray_icon", FlagField{&Settings::show_tray_icon}},
    {"first_run_done", FlagField{&Settings::first_run_done}},
    {"auto_check_updates", FlagField{&Settings::auto_check_updates}},
    {"skipped_version", TextField{&Settings::skipped_version}},
}};

// The text names the field, what arrived as describe_json_value words it, and the type wanted.
Error wrong_type(std::string_view field, const Json& v, std::string_view expected) {
    return fail(std::string(field) + ": invalid type: " + describe_json_value(v) + ", expected " +
                std::string(expected));
}

// Stores one field from a JSON value; the type must be exact.
Status set_field(Settings& s, const Field& field, const Json& v) {
    const std::string_view name = field.name;
    return std::visit(
        Overloaded{
            [&](const TextField& f) -> Status {
                if (!v.is_string()) return wrong_type(name, v, "a string");
                std::string& out = s.*f.member;
                out = v.get<std::string>();
                // The member is assigned before this check, so on refusal s holds the refused
                // path; decode_settings then returns the error and drops s.
                if (f.path && out.find('\0') != std::string::npos)
                    return fail(std::string(name) + ": invalid value: a folder path cannot contain a NUL character");
                return {};
            },
            [&](const FlagField& f) -> Status {
                if (!v.is_boolean()) return wrong_type(name, v, "a boolean");
                s.*f.member = v.get<bool>();
                return {};
            },
            [&](const ByteField& f) -> Status {
                // Only an integer token counts: 90.0 and 9e1 arrive as floating point and are refused.
                std::int64_t n = 0;
                // Unsigned values above 255 become 256 before the cast, so a huge value such as
                // 2^64-1 cannot wrap into range: 300 becomes 256 and is refused below, while 90 is
                // stored.
                if (v.is_number_unsigned())
                    n = v.get<std::uint64_t>() > 255 ? 256 : static_cast<std::int64_t>(v.get<std::uint64_t>());
                else if (v.is_number_integer()) n = v.get<std::int64_t>();
                else return wrong_type(name, v, "u8");
                // A negative integer such as -1 arrives through is_number_integer and fails here;
                // the message quotes the value as v.dump() writes it.
                if (n < 0 || n > 255)
                    return fail(std::string(name) + ": invalid value: integer `" + v.dump() + "`, expected u8");
                s.*f.member = static_cast<std::uint8_t>(n);
                return {};
            },
            [&](const FormatField& f) -> Status {
                if (!v.is_string()) return wrong_type(name, v, "a string");
                // What an unknown name maps to is left to image_format_named, so any string is
                // accepted here.
                s.*f.member = image_format_named(v.get<std::string>());
                return {};
            },
        },
        field.kind);
}

// Syntax pass that refuses a key repeated in the top-level object; nlohmann would keep one silently.
class DuplicateKeyCheck {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Set to the first repeated top-level key; key() then returns false, which stops sax_parse at
    // once.
    std::string duplicate;
    bool syntax_error = false;
    std::string where;  // the parser's description of the syntax error

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(number_integer_t) { return true; }
    bool number_unsigned(number_unsigned_t) { return true; }
    bool number_float(number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(binary_t&) { return true; }
    bool start_object(std::size_t) {
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    // depth_ counts open objects and arrays, so only keys of the top-level object arrive at depth
    // 1; keys of nested objects, or of objects inside arrays, may repeat.
    bool key(string_t& k) {
        if (depth_ != 1) return true;
        if (!top_keys_.insert(k).second) {
            duplicate = k;
            return false;
        }
        return true;
    }
    // Returning false ends the parse; where keeps the library's message for the error text built
    // in parse_settings_text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        syntax_error = true;
        // "[json.exception.parse_error.101] parse error at line 3, column 1: …" without the library's tag.
        std::string_view text = e.what();
        if (text.starts_with('[')) {
            if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        where = text;
        return false;
    }

private:
    int depth_ = 0;
    std::set<std::string> top_keys_;
};

void append_json_string(std::string& out, std::string_view raw) {
    std::string s = utf8::lossy(raw);
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// The JSON text of one field's value.
std::string encode_value(const Settings& s, const Field& field) {
    return std::visit(Overloaded{
                          [&](const TextField& f) {
                              std::string out;
                              append_json_string(out, s.*f.member);
                              return out;
                          },
                          [&](const FlagField& f) { return std::string(s.*f.member ? "true" : "false"); },
                          [&](const ByteField& f) { return std::to_string(s.*f.member); },
                          [&](const FormatField& f) {
                              std::string out;
                              append_json_string(out, image_format_name(s.*f.member));
                              return out;
                          },
                      },
                      field.kind);
}

}  // namespace

Settings default_settings() {
    Settings s;
    s.save_dir = default_save_dir();
    return s;
}

// Tries the pictures folder from user-dirs.dirs, then Pictures in the home folder, then the
// current folder, and appends Brevix; with HOME=/home/u and no usable entry this gives
// /home/u/Pictures/Brevix.
std::string default_save_dir() {
    std::string home = home_dir();
    std::filesystem::path base;
    if (std::string pictures = pictures_dir(); !pictures.empty()) base = pictures;
    else if (!home.empty()) base = std::filesystem::path(home) / "Pictures";
    else base = ".";
    return utf8::lossy((base / "Brevix").string());
}

std::filesystem::path settings_file_path() {
    std::string config = config_dir();
    // With no config folder the path is relative to the working directory: ./Brevix/settings.json.
    std::filesystem::path base = config.empty() ? std::filesystem::path(".") : std::filesystem::path(config);
    return base / "Brevix" / "settings.json";
}

// An empty text counts as blank, since the loop never runs.
bool is_blank(std::string_view text) {
    // An ill-formed sequence reads as U+FFFD, which is no white space.
    for (std::size_t i = 0; i < text.size();)
        if (!utf8::is_white_space(utf8::next(text, i))) return false;
    return true;
}

Settings normalize_settings(Settings s) {
    // Clamps the quality to 10..100: 5 becomes 10 and 200 becomes 100.
    if (s.jpeg_quality < 10) s.jpeg_quality = 10;
    if (s.jpeg_quality > 100) s.jpeg_quality = 100;
    if (is_blank(s.filename_pattern)) s.filename_pattern = default_filename_pattern;
    if (is_blank(s.save_dir)) s.save_dir = default_save_dir();
    // At least one of copy, save and open-editor stays on; when all three are off, copying is
    // turned back on.
    if (!s.copy_to_clipboard && !s.save_enabled && !s.open_editor) s.copy_to_clipboard = true;
    return s;
}

// The position in the table is also the element's place in the array form; an unknown key gives
// nullopt.
std::optional<int> match_settings_key(std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == key) return static_cast<int>(i);
    return std::nullopt;
}

// Does not normalise; load_settings_file does that after a successful decode.
Result<Settings> decode_settings(const Json& value) {
    // Starting from the defaults means a field missing from the object, or past the end of a short
    // array, keeps its default.
    Settings s = default_settings();
    if (value.is_object()) {
        for (const auto& [key, v] : value.items()) {
            auto index = match_settings_key(key);
            // Unknown keys are skipped, not refused.
            if (!index) continue;
            // The first field that fails ends decoding, and its error names that field.
            if (Status st = set_field(s, fields[static_cast<std::size_t>(*index)], v); !st) return fail(st.error());
        }
        return s;
    }
    if (value.is_array()) {
        // An array may be shorter than the table but not longer; element i sets fields[i].
        if (value.size() > fields.size())
            return fail("invalid length " + std::to_string(value.size()) + ", expected struct Settings with " +
                        std::to_string(fields.size()) + " elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (Status st = set_field(s, fields[i], value[i]); !st) return fail(st.error());
        return s;
    }
    return fail("invalid type: " + describe_json_value(value) + ", expected struct Settings");
}

Result<Settings> parse_settings_text(std::string_view text) {
    // The checks run in order: UTF-8, byte-order mark, a SAX pass for syntax and duplicate keys,
    // and only then the real parse.
    if (!utf8::valid(text)) return fail("the settings text is not valid UTF-8");
    if (text.starts_with("\xEF\xBB\xBF")) return fail("the settings text starts with a byte-order mark");
    DuplicateKeyCheck check;
    // The final true makes the parser require the whole input to be one value, so anything after
    // it is a syntax error.
    bool ok = Json::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json, true);
    // Tested first because stopping at a repeated key also makes sax_parse return false, which
    // would otherwise read as a syntax error.
    if (!check.duplicate.empty()) return fail("duplicate field `" + check.duplicate + "`");
    if (!ok || check.syntax_error)
        return fail("the settings text is not one JSON value" + (check.where.empty() ? "" : ": " + check.where));
    // With exceptions off, a failed parse gives a discarded value instead of throwing.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return fail("the settings text is not one JSON value");
    return decode_settings(value);
}

Settings read_settings_file() { return load_settings_file().settings; }

LoadedSettings load_settings_file() {
    int code = 0;
    auto data = read_regular_file(settings_file_path(), max_settings_file_bytes, &code);
    if (!data) {
        // A missing file is a first run: defaults and no reason, unlike every other read failure.
        if (code == ENOENT) return {default_settings(), std::nullopt};
        return {default_settings(), data.error()};
    }
    auto parsed = parse_settings_text(*data);
    if (!parsed) return {default_settings(), parsed.error()};
    // Only a file that decoded is normalised; the other paths return default_settings() as it is.
    return {normalize_settings(std::move(parsed).value()), std::nullopt};
}

Result<std::filesystem::path> keep_unreadable_settings_file(std::time_t now) {
    const std::filesystem::path path = settings_file_path();
    std::tm local{};
    // If localtime_r fails the stamp stays all zeros, so a name can still be formed.
    char stamp[32] = "00000000-000000";
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Tries up to 999 names: the first has no suffix, the second adds -2 before .json, and so on.
    for (int n = 1; n < 1000; ++n) {
        std::string name =
            std::string("settings.unreadable-") + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".json";
        std::filesystem::path kept = path.parent_path() / name;
        // Never replaces an earlier kept file.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        int code = errno;
        // These errors mean the no-replace rename is not available here; the fallback looks for
        // the name with lstat and moves to the next n when it exists, otherwise renames plainly.
        if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
            // File systems without the no-replace rename.
            struct stat st {};
            if (::lstat(kept.c_str(), &st) == 0) continue;
            if (::rename(path.c_str(), kept.c_str()) == 0) return kept;
            code = errno;
        }
        // EEXIST means the name is taken, so the loop tries the next one; any other error ends the
        // attempt, such as ENOENT when there is no settings file to move.
        if (code != EEXIST) return fail(os_error_text(code));
    }
    // Reached only when all 999 names were taken.
    return fail(os_error_text(EEXIST));
}

// Two-space indent, one field per line in table order, a comma after all but the last, and no
// newline after the closing brace.
std::string encode_settings_file(const Settings& settings) {
    std::string out = "{\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += "  \"";
        out += fields[i].name;
        out += "\": ";
        out += encode_value(settings, fields[i]);
        out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += "}";
    return out;
}

// The compact form: same fields and order, with no spaces or newlines.
std::string write_settings_json(const Settings& settings) {
    std::string out = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += '"';
        out += fields[i].name;
        out += "\":";
        out += encode_value(settings, fields[i]);
    }
    out += "}";
    return out;
}

Status write_settings_file(const Settings& settings) {
    std::filesystem::path path = settings_file_path();
    std::error_code ec;
    // Creates the Brevix folder and its parents first; create_directories reports no error for a
    // folder that already exists.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
    // A settings file that is a link to one kept elsewhere stays a link, and its mode is kept.
    return write_file_keeping(path, encode_settings_file(settings));
}

}  // namespace bx
