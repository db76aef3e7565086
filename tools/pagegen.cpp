/*
 * Turns a folder of UI files into a sorted, Brotli-compressed page set and checks the app's JSON
 * configuration before it is used. build_pages lists the folder and reads each file. It replaces
 * the website placeholder in text types and passes HTML through transform_html, which parses with
 * Gumbo and uses Walk to refuse inline scripts, event handlers, srcdoc, noscript and tags the
 * parser dropped. transform_html then gives each style start tag a nonce placeholder. Each .js
 * file is hashed for the script hash list. build_pages reads the nonce placeholder without
 * checking it, so validate_app must have accepted app first; resolve_grants separately expands
 * granted permission and set names into operations mapped to window patterns.
 */
#include "pagegen.h"

#include <brotli/encode.h>
#include <gumbo.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/ascii.h"
#include "base/semver.h"

namespace bx::pagegen {
namespace fs = std::filesystem;

namespace {

std::size_t line_of(std::string_view s, std::size_t pos) {
    return 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + static_cast<long>(pos), '\n'));
}

// Gumbo's source pointers point into the buffer it parsed, so the difference is a byte offset into
// s; p must lie inside s.
std::size_t offset_in(std::string_view s, const char* p) { return static_cast<std::size_t>(p - s.data()); }

// Owns one parse output and frees it at scope exit; copying is deleted so it is destroyed exactly
// once. The parsed text must outlive it, because tree nodes point into it.
struct Gumbo {
    GumboOutput* output;
    explicit Gumbo(std::string_view html)
        : output(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())) {}
    ~Gumbo() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
    Gumbo(const Gumbo&) = delete;
    Gumbo& operator=(const Gumbo&) = delete;
};

// What the page checks learn from the parse tree.
struct Walk {
    std::string_view src;
    // Pointers into the Gumbo tree, valid only while that tree lives.
    std::vector<const GumboElement*> styles;                   // in document order
    // Half-open [begin, end) byte offsets into src.
    std::vector<std::pair<std::size_t, std::size_t>> covered;  // source ranges the tree accounts for
    // Empty means the page was accepted.
    std::string error;

    // Keeps only the first refusal, so tree checks from visit take precedence over
    // require_covered, which runs later; advice follows the line number.
    void refuse(std::size_t at, const std::string& what, const std::string& advice = "") {
        if (error.empty()) error = what + " in line " + std::to_string(line_of(src, at)) + advice;
    }

    // Depth-first walk. Text-like nodes record their source span; elements record their start-tag
    // span, are checked by attribute and name, then their children are visited.
    void visit(const GumboNode* node) {
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_COMMENT || node->type == GUMBO_NODE_CDATA ||
            node->type == GUMBO_NODE_WHITESPACE) {
            const auto& t = node->v.text.original_text;
            // Zero-length text has no source bytes, so there is nothing to cover.
            if (t.length) covered.emplace_back(offset_in(src, t.data), offset_in(src, t.data) + t.length);
            return;
        }
        // The doctype itself is not recorded, but require_covered only tests '<' followed by a
        // letter, so '<!DOCTYPE' is never checked.
        if (node->type == GUMBO_NODE_DOCUMENT) {
            for (unsigned i = 0; i < node->v.document.children.length; ++i)
                visit(static_cast<const GumboNode*>(node->v.document.children.data[i]));
            return;
        }
        const GumboElement& e = node->v.element;
        const auto& tag = e.original_tag;
        // Elements the parser inserted have no original tag; their start position is used only for
        // messages.
        const std::size_t at = tag.length ? offset_in(src, tag.data) : e.start_pos.offset;
        if (tag.length) covered.emplace_back(at, at + tag.length);
        // Unknown tags have no normalized name, so it is taken from the source text and
        // lowercased, so that checks like "noscript" compare consistently.
        std::string name = e.tag == GUMBO_TAG_UNKNOWN ? "" : gumbo_normalized_tagname(e.tag);
        if (name.empty() && tag.length) {
            GumboStringPiece piece = tag;
            gumbo_tag_from_original_text(&piece);
            name = ascii_lower(std::string_view(piece.data, piece.length));
        }
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            const std::string attr = ascii_lower(a->name);
            // Any name starting with "on" plus at least one more character, such as "onclick", is
            // refused; a bare "on" passes.
            if (attr.size() > 2 && attr.starts_with("on"))
                refuse(at, "inline event handler '" + attr + "' on <" + name + ">");
            if (attr == "srcdoc") refuse(at, "a document inside a srcdoc attribute");
        }
        // Its content is text to a browser running scripts and markup to the parser here.
        if (name == "noscript") refuse(at, "<noscript>");
        if (name == "script") {
            // Only an HTML script loads its src; an SVG script runs its content whatever it names.
            if (e.tag_namespace != GUMBO_NAMESPACE_HTML)
                refuse(at, "script inside <svg> or <math>", ": load it from a .js file with an HTML <script src>");
            else if (!gumbo_get_attribute(&e.attributes, "src"))
                refuse(at, "inline script", ": move it into a .js file of its own");
        }
        // HTML and SVG styles with a source tag are kept for nonce rewriting; parser-made ones
        // have no text to rewrite.
        if (name == "style" && e.tag_namespace != GUMBO_NAMESPACE_MATHML && tag.length) styles.push_back(&e);
        for (unsigned i = 0; i < e.children.length; ++i) visit(static_cast<const GumboNode*>(e.children.data[i]));
    }

    // A start tag the tree does not account for was dropped by the parser's error recovery; a browser's
    // newer rules may keep it, so it cannot be classified.
    void require_covered() {
        // Sorting by start lets the scan advance a single index as positions grow.
        std::sort(covered.begin(), covered.end());
        std::size_t next = 0;
        // Scans every '<' in order and stops at the first refusal.
        for (std::size_t i = src.find('<'); i != std::string_view::npos && error.empty(); i = src.find('<', i + 1)) {
            // Only '<' followed by a letter can start a tag; '</', '<!' and '< ' are skipped.
            if (i + 1 >= src.size() || !std::isalpha(static_cast<unsigned char>(src[i + 1]))) continue;
            while (next < covered.size() && covered[next].second <= i) ++next;
            bool inside = false;
            // A '<' inside a covered range, such as "a<b" within a script's text node, counts as
            // accounted for.
            for (std::size_t k = next; k < covered.size() && covered[k].first <= i; ++k)
                if (i < covered[k].second) inside = true;
            if (!inside) refuse(i, "a tag the HTML parser drops");
        }
    }
};

std::string base64(const unsigned char* data, std::size_t size) {
    // Four characters per three bytes, rounded up: a 32-byte SHA-256 digest gives (32+2)/3*4 = 44.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    // Trims to the count EVP_EncodeBlock reports, which excludes its terminating NUL.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Standard base64 without padding or line breaks; nothing else accepted.
Result<std::string> unbase64(std::string_view text) {
    // '=' and whitespace do not match, so padding is added below.
    static const std::regex re("^[A-Za-z0-9+/]*$");
    if (!std::regex_match(text.begin(), text.end(), re)) return fail("not standard base64");
    // Pads to a multiple of four, for example six characters to eight; 56 characters need none.
    std::string padded(text);
    while (padded.size() % 4 != 0) padded += '=';
    // EVP_DecodeBlock decodes '=' as zero bytes and returns whole groups, so the pad count is
    // subtracted: "QQ" becomes "QQ==", which decodes to 3 bytes and is cut to 1.
    std::string out(padded.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
    if (n < 0) return fail("not standard base64");
    const std::size_t pad = padded.size() - text.size();
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    // Binary mode reads the bytes without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// CR and CRLF become LF before parsing, so offsets and line numbers refer to the normalized text;
// for example, "a\r\nb" becomes "a\nb".
Result<std::string> transform_html(std::string_view in, std::string_view style_placeholder) {
    std::string src;
    src.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            src += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else {
            src += in[i];
        }
    }
    const std::string_view s = src;
    // The tree points into src, which lives until return.
    const Gumbo parsed(s);
    Walk walk{s, {}, {}, {}};
    walk.visit(parsed.output->document);
    // Must follow visit, which fills the covered ranges.
    walk.require_covered();
    if (!walk.error.empty()) return fail(walk.error);

    std::string out;
    out.reserve(s.size() + 64);
    std::size_t done = 0;
    // Styles are in document order, so each step copies the gap since the last rewritten tag and
    // then rebuilds only this start tag; content and end tag pass through in the next gap.
    for (const GumboElement* style : walk.styles) {
        const std::size_t begin = offset_in(s, style->original_tag.data);
        const std::string_view tag = s.substr(begin, style->original_tag.length);
        out.append(s.substr(done, begin - done));
        out += "<style";
        for (unsigned i = 0; i < style->attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(style->attributes.data[i]);
            // Any existing nonce is dropped so the tag carries exactly one, the placeholder.
            if (ascii_lower(a->name) == "nonce") continue;
            const std::size_t from = a->name_start.offset;
            // The later end covers the value when there is one and the name alone otherwise,
            // keeping the original quoting.
            const std::size_t to = std::max(a->name_end.offset, a->value_end.offset);
            out += ' ';
            out.append(s.substr(from, to - from));
        }
        out += " nonce=\"";
        out.append(style_placeholder);
        // Keeps the self-closing form: "<style/>" becomes "<style nonce=\"...\"/>".
        out += tag.ends_with("/>") ? "\"/>" : "\">";
        // Resumes copying right after the original start tag.
        done = begin + tag.size();
    }
    out.append(s.substr(done));
    return out;
}

// Drops each CR that precedes an LF, keeping lone CRs, then hashes with SHA-256 and formats a
// quoted 'sha256-…' source with a 44-character digest.
std::string script_hash(std::string_view script) {
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
        text += script[i];
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    return "'sha256-" + base64(digest, len) + "'";
}

Result<Bytes> brotli_compress(std::string_view data) {
    // BrotliEncoderCompress reads size as capacity and writes back the compressed length.
    Bytes out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()))
        return fail("brotli compression failed");
    out.resize(size);
    return out;
}

std::string content_type_for(const std::string& path, const Json& types) {
    const auto dot = path.rfind('.');
    // Uses the last '.' only if no '/' follows it, so "/a.b/c" has no extension. The lowercased
    // extension keeps its dot: "/App.JS" looks up ".js". Missing or non-string entries give
    // application/octet-stream.
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        const std::string ext = ascii_lower(path.substr(dot));
        if (types.contains(ext) && types[ext].is_string()) return types[ext].get<std::string>();
    }
    return "application/octet-stream";
}

Status validate_updater(const Json& updater) {
    if (!updater.is_object()) return fail("updater: settings missing");
    const auto& endpoints = updater.value("endpoints", Json());
    if (!endpoints.is_array() || endpoints.size() != 1 || !endpoints[0].is_string())
        return fail("updater: exactly one manifest address expected");
    const std::string url = endpoints[0].get<std::string>();
    static const std::regex https("^https://[A-Za-z0-9.-]+(:[0-9]+)?/[^\\s{}]*$");
    if (!std::regex_match(url, https)) return fail("updater: manifest address must be a plain https URL: " + url);

    const auto& key = updater.value("pubkey", Json());
    if (!key.is_string()) return fail("updater: public key missing");
    const std::string text = key.get<std::string>();
    // 152 base64 characters decode to 152/4*3 = 114 bytes.
    if (text.size() != 152) return fail("updater: public key must be 152 base64 characters");
    auto file = unbase64(text);
    if (!file || file->size() != 114) return fail("updater: public key is not base64 of a 114-byte key file");
    // Two lines of 56 characters plus '\n' put the newlines at 56 and 57+56 = 113, with none
    // earlier.
    if ((*file)[56] != '\n' || (*file)[113] != '\n' || file->find('\n') != 56)
        return fail("updater: public key file must be two lines of 56 characters");
    if (!file->starts_with("untrusted comment: ")) return fail("updater: public key lacks its comment line");
    // The second line's 56 base64 characters decode to 42 bytes, which must begin with "Ed".
    auto record = unbase64(file->substr(57, 56));
    if (!record || record->size() != 42 || record->compare(0, 2, "Ed") != 0)
        return fail("updater: public key line is not an Ed25519 key record");

    static const std::set<std::string> modes = {"basicUi", "quiet", "passive"};
    const auto& mode = updater.value("install_mode", Json());
    if (!mode.is_string() || !modes.count(mode.get<std::string>()))
        return fail("updater: install mode must be basicUi, quiet or passive");
    return {};
}

// Each check returns the first failure it finds.
Status validate_app(const Json& app) {
    if (!app.is_object()) return fail("config: not a JSON object");
    for (const char* key : {"product_name", "version", "identifier", "description", "authors", "short_name"})
        if (!app.contains(key) || !app[key].is_string() || app[key].get<std::string>().empty())
            return fail(std::string("config: missing ") + key);
    // The same parser the running program compares versions with.
    if (!parse_semver(app["version"].get<std::string>())) return fail("config: version is not a semantic version");
    static const std::regex host(
        "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$");
    if (!app.contains("website") || !app["website"].is_string() ||
        !std::regex_match(app["website"].get<std::string>(), host))
        return fail("config: website must be a host name, such as brevix.example");
    // An absent key passes; a present one must have exactly the given JSON type.
    auto optional_of = [&](const char* key, Json::value_t type, const char* what) -> Status {
        if (app.contains(key) && app[key].type() != type)
            return fail(std::string("config: ") + key + " must be " + what);
        return {};
    };
    // All six results are built before the loop, which returns the first failure.
    for (auto check : {optional_of("page_origin", Json::value_t::string, "text"),
                       optional_of("window_icon", Json::value_t::string, "text"),
                       optional_of("page_api", Json::value_t::array, "a list of file names"),
                       optional_of("plugins", Json::value_t::object, "an object"),
                       optional_of("content_types", Json::value_t::object, "an object"),
                       optional_of("security", Json::value_t::object, "an object")})
        if (!check) return check;
    const Json page_api = app.value("page_api", Json::array()), types = app.value("content_types", Json::object());
    for (const auto& f : page_api)
        if (!f.is_string()) return fail("config: page_api must be a list of file names");
    for (const auto& [ext, type] : types.items())
        if (!type.is_string()) return fail("config: content_types." + ext + " must be text");
    const auto& plugins = app.value("plugins", Json::object());
    if (plugins.contains("updater") && !plugins["updater"].is_object())
        return fail("config: plugins.updater must be an object");

    const auto& sec = app.value("security", Json::object());
    const auto& csp = sec.value("csp", Json());
    if (!csp.is_array() || csp.empty()) return fail("config: security.csp must list the directives");
    for (const auto& d : csp) {
        if (!d.is_string()) return fail("config: a policy directive is not text");
        std::istringstream words(d.get<std::string>());
        for (std::string w; words >> w;)
            if (ascii_lower(w).starts_with("http:")) return fail("config: plain-HTTP source in the policy: " + w);
    }
    for (const char* key : {"style_nonce_placeholder", "script_nonce_placeholder"}) {
        const auto& v = sec.value(key, Json());
        // transform_html writes the style placeholder unescaped inside nonce="…", so quotes, angle
        // brackets, '&' and spaces are refused, and at least 8 characters are required.
        if (!v.is_string() || v.get<std::string>().size() < 8 ||
            v.get<std::string>().find_first_of("\"'<>& ") != std::string::npos)
            return fail(std::string("config: security.") + key + " must be a distinctive token");
    }
    return {};
}

// Each operation is "area|op". The permission "<prefix><area>:default" lists the area's default
// operations, appended across tables. Each default or other op also gets "<prefix><area>:allow-<op
// with '_' as '-'>"; for example, area "fs" with op "read_file" gives "fs:allow-read-file" →
// ["fs|read_file"], and a later table with the same name replaces it.
Result<std::map<std::string, std::vector<std::string>>> resolve_grants(const Json& grant,
                                                                       const std::vector<Json>& tables) {
    // permission name -> operations
    std::map<std::string, std::vector<std::string>> permissions;
    std::map<std::string, std::vector<std::string>> sets;
    for (const auto& table : tables) {
        const Json areas = table.value("areas", Json::object());
        const Json table_sets = table.value("sets", Json::object());
        for (const auto& [area, ops] : areas.items()) {
            const std::string prefix = table.value("prefix", std::string()) + area + ":";
            auto& def = permissions[prefix + "default"];
            const Json defaults = ops.value("default", Json::array());
            for (const auto& op : defaults) def.push_back(area + "|" + op.get<std::string>());
            for (const char* group : {"default", "other"}) {
                const Json list = ops.value(group, Json::array());
                for (const auto& op : list) {
                    std::string name = op.get<std::string>();
                    std::replace(name.begin(), name.end(), '_', '-');
                    permissions[prefix + "allow-" + name] = {area + "|" + op.get<std::string>()};
                }
            }
        }
        // Sets with the same name in several tables are merged by appending members.
        for (const auto& [name, members] : table_sets.items())
            for (const auto& m : members) sets[name].push_back(m.get<std::string>());
    }
    const auto& windows = grant.value("windows", Json());
    // Every allowed operation is mapped to this same list of window patterns.
    if (!windows.is_array() || windows.empty()) return fail("grants: no window pattern");
    std::vector<std::string> patterns;
    for (const auto& w : windows) patterns.push_back(w.get<std::string>());
    if (grant.value("origin", std::string()) != "own-pages") return fail("grants: origin must be own-pages");

    std::map<std::string, std::vector<std::string>> allowed;
    std::vector<std::string> pending;
    const Json granted = grant.value("permissions", Json::array());
    for (const auto& p : granted) pending.push_back(p.get<std::string>());
    std::set<std::string> seen;
    // Stack-based expansion. seen stops duplicates and cycles among sets; a name that is both a
    // set and a permission expands as a set.
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (!seen.insert(name).second) continue;
        if (auto s = sets.find(name); s != sets.end()) {
            pending.insert(pending.end(), s->second.begin(), s->second.end());
            continue;
        }
        auto p = permissions.find(name);
        if (p == permissions.end()) return fail("grants: unknown permission " + name);
        // Operations reached more than once collapse into one map key.
        for (const auto& op : p->second) allowed[op] = patterns;
    }
    return allowed;
}

std::string with_website(std::string text, std::string_view website) {
    // The search resumes after the inserted text, so a website containing the placeholder cannot
    // loop.
    for (std::size_t at = text.find(website_placeholder); at != std::string::npos;
         at = text.find(website_placeholder, at + website.size()))
        text.replace(at, website_placeholder.size(), website);
    return text;
}

Result<PageSet> build_pages(const fs::path& ui_dir, const Json& app) {
    const std::string placeholder = app["security"]["style_nonce_placeholder"].get<std::string>();
    const std::string website = app.value("website", std::string());
    const Json types = app.value("content_types", Json::object());
    PageSet set;
    std::error_code ec;
    // The directory check comes first so a missing folder gives its own message.
    if (!fs::is_directory(ui_dir, ec)) return fail("pages folder missing: " + ui_dir.string());
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(ui_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Dot-named entries are skipped; for such directories recursion is disabled so their
        // contents are not listed.
        if (name.starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) paths.push_back(it->path());
    }
    // The loop stops at the first iteration error, which is reported here.
    if (ec) return fail("cannot list " + ui_dir.string() + ": " + ec.message());
    for (const auto& path : paths) {
        auto data = read_file(path);
        if (!data) return fail(data.error());
        PageEntry e;
        // For example, ui/css/a.css gets the key "/css/a.css", with forward slashes on every
        // platform.
        e.key = "/" + fs::relative(path, ui_dir).generic_string();
        if (e.key == "/page-policy.json") return fail("ui/page-policy.json is a reserved name");
        e.content_type = content_type_for(e.key, types);
        // Substitution happens before the HTML transform, so the placeholder is replaced before
        // parsing and hashing.
        if (e.content_type.starts_with("text/")) *data = with_website(std::move(*data), website);
        if (e.key.ends_with(".html")) {
            auto html = transform_html(*data, placeholder);
            if (!html) return fail(path.string() + ": " + html.error());
            e.plain = std::move(*html);
            // An empty list still records the page.
            set.page_script_hashes[e.key] = {};  // inline scripts are refused above
        } else {
            e.plain = std::move(*data);
            // The hash covers the stored content after website substitution.
            if (e.key.ends_with(".js")) set.script_hashes.push_back(script_hash(e.plain));
        }
        auto packed = brotli_compress(e.plain);
        if (!packed) return fail(packed.error());
        e.brotli = std::move(*packed);
        set.files.push_back(std::move(e));
    }
    // Sorting makes the output independent of directory iteration order.
    std::sort(set.files.begin(), set.files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::sort(set.script_hashes.begin(), set.script_hashes.end());
    return set;
}

}  // namespace bx::pagegen
