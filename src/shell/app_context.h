// What the shell is built with: identity, page policy, pages and the scripts injected into every page.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace bx::shell {

struct PageFile {
    std::span<const std::uint8_t> brotli;  // compressed file content
};

struct PageTable {
    std::map<std::string, PageFile> files;   // "/index.html" -> entry
    std::vector<std::string> script_hashes;  // "'sha256-…'" sources added to every page's policy
};

struct AppContext {
    std::string identifier;    // "com.brevix.desktop"
    std::string product_name;  // "Brevix"
    std::string version;       // "0.3.1"
    std::string description;
    std::string csp;           // policy sent with every HTML page
    PageTable pages;
    std::vector<std::string> init_scripts;  // injected at document start into every page
    std::vector<std::uint8_t> icon_png;     // default window icon
};

}  // namespace bx::shell
