// What the shell is built with: identity, page policy, pages and the scripts injected into every page.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"

namespace bx::shell {

struct PageFile {
    std::span<const std::uint8_t> brotli;  // compressed file content
    std::string content_type;              // from the file's extension, fixed at build time
};

struct PageTable {
    std::map<std::string, PageFile> files;   // "/index.html" -> entry
    std::vector<std::string> script_hashes;  // "'sha256-…'" sources added to every page's policy
    std::map<std::string, std::vector<std::string>> page_script_hashes;  // per HTML page (inline scripts)
    std::string style_nonce_placeholder;  // replaced by a fresh nonce in every served HTML page
    std::string script_nonce_placeholder;
};

// Who may call one built-in operation: windows by label pattern ("*" matches all), from our own pages.
struct GrantEntry {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// Built-in and plug-in operations ("window|close", "event|listen", ...) a page may call.
struct Grants {
    std::map<std::string, std::vector<GrantEntry>> allowed;
    std::map<std::string, std::vector<GrantEntry>> denied;
};

struct AppContext {
    std::string identifier;    // "com.brevix.desktop"
    std::string product_name;  // "Brevix"
    std::string version;       // "0.3.1"
    std::string description;
    std::string csp;  // policy sent with every HTML page
    PageTable pages;
    std::vector<std::string> init_scripts;  // injected at document start into every page
    std::vector<std::uint8_t> icon_png;     // default window icon
    std::string authors;                    // package information
    std::string short_name;                 // "brevix"
    Json plugins = Json::object();          // plug-in settings: {"updater": {...}}
    Grants grants;                          // checked by handle_builtin
};

}  // namespace bx::shell
