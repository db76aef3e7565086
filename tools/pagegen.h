// Build-time transforms behind the page-table generator: page rewriting, script hashes, compression,
// configuration checks and the resolution of the permission grants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace bx::pagegen {

using Bytes = std::vector<std::uint8_t>;

// The whole file; fails with "cannot read <path>".
Result<std::string> read_file(const std::filesystem::path& path);

// Sets `nonce="<placeholder>"` on every inline <style> element (replacing a nonce it had) and turns line
// breaks into line feeds. Parses as an HTML parser does, and fails on an inline script (an HTML <script>
// without src, any SVG or MathML script, an on* handler attribute), on <noscript> and srcdoc, and on a
// start tag the parse tree does not account for (dropped by the parser's error recovery, where browsers
// may differ).
Result<std::string> transform_html(std::string_view html, std::string_view style_placeholder);

// "'sha256-<base64>'" over the bytes with every CRLF replaced by LF.
std::string script_hash(std::string_view script);

Result<Bytes> brotli_compress(std::string_view data);

// Content type for a file name, from the extension table ({".html": "text/html; charset=utf-8", ...}).
std::string content_type_for(const std::string& path, const Json& types);

// Checks the updater settings: one https manifest address without placeholders, a minisign Ed25519
// public key in its 152-character base64 form, and a known install mode.
Status validate_updater(const Json& updater);

// Checks the identity and the policy (a semantic version, a website host name, no plain-HTTP source, the
// placeholders set) and that every value the generator reads has its type.
Status validate_app(const Json& app);

// In text files of the pages, stands for the configured website host name ("brevix.example").
inline constexpr std::string_view website_placeholder = "__BX_WEB_DOMAIN__";
// Every placeholder replaced by the host name.
std::string with_website(std::string text, std::string_view website);

// Resolves the grant against the permission tables into operation ("window|close") -> window patterns.
Result<std::map<std::string, std::vector<std::string>>> resolve_grants(const Json& grant,
                                                                       const std::vector<Json>& tables);

struct PageEntry {
    std::string key;  // "/index.html"
    std::string content_type;
    std::string plain;  // as served (HTML rewritten)
    Bytes brotli;
};

struct PageSet {
    std::vector<PageEntry> files;                                        // sorted by key
    std::vector<std::string> script_hashes;                              // for every page
    std::map<std::string, std::vector<std::string>> page_script_hashes;  // per HTML page
};

// Reads every file of the folder (names starting with "." skipped) and transforms it; text files get the
// website in place of its placeholder.
Result<PageSet> build_pages(const std::filesystem::path& ui_dir, const Json& app);

}  // namespace bx::pagegen
