// Tables generated at build time from config/ and ui/ by tools/pagegen; read-only static data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace bx::gen {

struct PageBlob {
    std::string_view path;  // "/index.html"
    std::string_view content_type;
    std::span<const std::uint8_t> brotli;
};

struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct PageTables {
    std::span<const PageBlob> files;  // sorted by path
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> page_script_hashes;
    std::string_view style_nonce_placeholder;
    std::string_view script_nonce_placeholder;
};

struct GrantRow {
    std::string_view operation;  // "window|close"
    std::span<const std::string_view> windows;
};

struct ConfigTables {
    std::string_view product_name, version, identifier, description, authors, short_name;
    std::string_view website;  // host name, "brevix.example"
    std::string_view csp;
    std::string_view plugins_json;  // {"updater": {...}}
    std::span<const std::string_view> init_scripts;
    std::span<const std::uint8_t> window_icon_png;
    std::span<const GrantRow> grants;
};

const PageTables& page_tables();
const ConfigTables& config_tables();

}  // namespace bx::gen
