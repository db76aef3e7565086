#include "pagegen.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "updates/semver.h"

namespace bx::pagegen {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool starts_with_ci(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - std::min(at, s.size()) < prefix.size()) return false;
    return lower(s.substr(at, prefix.size())) == prefix;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t line_of(std::string_view s, std::size_t pos) {
    return 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + static_cast<long>(pos), '\n'));
}

struct Attr {
    std::string name;        // lower case
    std::size_t begin, end;  // the attribute's text, name to end of value
};

struct Tag {
    std::string name;  // lower case
    std::vector<Attr> attrs;
    std::size_t attrs_end;  // where "/>" or ">" starts
    std::size_t end;        // one past ">"
};

// Parses the start tag at `pos` ('<' followed by a letter) the way the HTML tokenizer splits attributes.
Tag parse_start_tag(std::string_view s, std::size_t pos) {
    Tag tag;
    std::size_t i = pos + 1;
    while (i < s.size() && !is_space(s[i]) && s[i] != '>' && s[i] != '/') ++i;
    tag.name = lower(s.substr(pos + 1, i - pos - 1));
    for (;;) {
        while (i < s.size() && (is_space(s[i]) || (s[i] == '/' && i + 1 < s.size() && s[i + 1] != '>'))) ++i;
        if (i >= s.size() || s[i] == '>' || (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>')) break;
        const std::size_t begin = i;
        ++i;  // a name may start with '='
        while (i < s.size() && !is_space(s[i]) && s[i] != '>' && s[i] != '/' && s[i] != '=') ++i;
        std::string name = lower(s.substr(begin, i - begin));
        std::size_t j = i;
        while (j < s.size() && is_space(s[j])) ++j;
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && is_space(s[j])) ++j;
            if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                const char q = s[j];
                const std::size_t close = s.find(q, j + 1);
                j = close == std::string_view::npos ? s.size() : close + 1;
            } else {
                while (j < s.size() && !is_space(s[j]) && s[j] != '>') ++j;
            }
            i = j;
        }
        tag.attrs.push_back({std::move(name), begin, i});
    }
    tag.attrs_end = std::min(i, s.size());
    const std::size_t gt = s.find('>', tag.attrs_end);
    tag.end = gt == std::string_view::npos ? s.size() : gt + 1;
    return tag;
}

// End of the raw text of an element whose content is not markup (script, style, title, textarea).
std::size_t raw_text_end(std::string_view s, std::size_t from, std::string_view name) {
    const std::string close = "</" + std::string(name);
    for (std::size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
        if (!starts_with_ci(s, i, close)) continue;
        const std::size_t after = i + close.size();
        if (after >= s.size() || is_space(s[after]) || s[after] == '>' || s[after] == '/') return i;
    }
    return s.size();
}

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Standard base64 without padding or line breaks; nothing else accepted.
Result<std::string> unbase64(std::string_view text) {
    static const std::regex re("^[A-Za-z0-9+/]*$");
    if (!std::regex_match(text.begin(), text.end(), re)) return fail("not standard base64");
    std::string padded(text);
    while (padded.size() % 4 != 0) padded += '=';
    std::string out(padded.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(padded.data()),
                                  static_cast<int>(padded.size()));
    if (n < 0) return fail("not standard base64");
    const std::size_t pad = padded.size() - text.size();
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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
    std::string out;
    out.reserve(s.size() + 64);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, lt - i));
        i = lt;
        if (s.compare(i, 4, "<!--") == 0) {
            const std::size_t close = s.find("-->", i + 4);
            const std::size_t end = close == std::string_view::npos ? s.size() : close + 3;
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?' || s[i + 1] == '/')) {
            const std::size_t gt = s.find('>', i);
            const std::size_t end = gt == std::string_view::npos ? s.size() : gt + 1;
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
            out += '<';
            ++i;
            continue;
        }
        const Tag tag = parse_start_tag(s, i);
        for (const auto& a : tag.attrs) {
            if (a.name.size() > 2 && a.name.starts_with("on"))
                return fail("inline event handler '" + a.name + "' on <" + tag.name + "> in line " +
                            std::to_string(line_of(s, i)));
        }
        const bool has_src = std::any_of(tag.attrs.begin(), tag.attrs.end(),
                                         [](const Attr& a) { return a.name == "src"; });
        if (tag.name == "script" && !has_src)
            return fail("inline script in line " + std::to_string(line_of(s, i)) +
                        ": move it into a .js file of its own");
        if (tag.name == "style") {
            out += "<style";
            for (const auto& a : tag.attrs) {
                if (a.name == "nonce") continue;
                out += ' ';
                out.append(s.substr(a.begin, a.end - a.begin));
            }
            out += " nonce=\"";
            out.append(style_placeholder);
            out += '"';
            out.append(s.substr(tag.attrs_end, tag.end - tag.attrs_end));
        } else {
            out.append(s.substr(i, tag.end - i));
        }
        i = tag.end;
        if (tag.name == "script" || tag.name == "style" || tag.name == "title" || tag.name == "textarea") {
            const std::size_t end = raw_text_end(s, i, tag.name);
            out.append(s.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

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
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        const std::string ext = lower(path.substr(dot));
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
    if (text.size() != 152) return fail("updater: public key must be 152 base64 characters");
    auto file = unbase64(text);
    if (!file || file->size() != 114) return fail("updater: public key is not base64 of a 114-byte key file");
    if ((*file)[56] != '\n' || (*file)[113] != '\n' || file->find('\n') != 56)
        return fail("updater: public key file must be two lines of 56 characters");
    if (!file->starts_with("untrusted comment: ")) return fail("updater: public key lacks its comment line");
    auto record = unbase64(file->substr(57, 56));
    if (!record || record->size() != 42 || record->compare(0, 2, "Ed") != 0)
        return fail("updater: public key line is not an Ed25519 key record");

    static const std::set<std::string> modes = {"basicUi", "quiet", "passive"};
    if (!modes.count(updater.value("install_mode", std::string())))
        return fail("updater: install mode must be basicUi, quiet or passive");
    return {};
}

Status validate_app(const Json& app) {
    for (const char* key : {"product_name", "version", "identifier", "description", "authors", "short_name"})
        if (!app.contains(key) || !app[key].is_string() || app[key].get<std::string>().empty())
            return fail(std::string("config: missing ") + key);
    // The same parser the running program compares versions with.
    if (!updates::parse_semver(app["version"].get<std::string>()))
        return fail("config: version is not a semantic version");
    const auto& sec = app.value("security", Json::object());
    const auto& csp = sec.value("csp", Json());
    if (!csp.is_array() || csp.empty()) return fail("config: security.csp must list the directives");
    for (const auto& d : csp) {
        if (!d.is_string()) return fail("config: a policy directive is not text");
        std::istringstream words(d.get<std::string>());
        for (std::string w; words >> w;)
            if (lower(w).starts_with("http:")) return fail("config: plain-HTTP source in the policy: " + w);
    }
    for (const char* key : {"style_nonce_placeholder", "script_nonce_placeholder"}) {
        const std::string v = sec.value(key, std::string());
        if (v.size() < 8 || v.find_first_of("\"'<>& ") != std::string::npos)
            return fail(std::string("config: security.") + key + " must be a distinctive token");
    }
    return {};
}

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
        for (const auto& [name, members] : table_sets.items())
            for (const auto& m : members) sets[name].push_back(m.get<std::string>());
    }
    const auto& windows = grant.value("windows", Json());
    if (!windows.is_array() || windows.empty()) return fail("grants: no window pattern");
    std::vector<std::string> patterns;
    for (const auto& w : windows) patterns.push_back(w.get<std::string>());
    if (grant.value("origin", std::string()) != "own-pages") return fail("grants: origin must be own-pages");

    std::map<std::string, std::vector<std::string>> allowed;
    std::vector<std::string> pending;
    const Json granted = grant.value("permissions", Json::array());
    for (const auto& p : granted) pending.push_back(p.get<std::string>());
    std::set<std::string> seen;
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
        for (const auto& op : p->second) allowed[op] = patterns;
    }
    return allowed;
}

Result<PageSet> build_pages(const fs::path& ui_dir, const Json& app) {
    const std::string placeholder = app["security"]["style_nonce_placeholder"].get<std::string>();
    const Json types = app.value("content_types", Json::object());
    PageSet set;
    std::error_code ec;
    if (!fs::is_directory(ui_dir, ec)) return fail("pages folder missing: " + ui_dir.string());
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(ui_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) paths.push_back(it->path());
    }
    if (ec) return fail("cannot list " + ui_dir.string() + ": " + ec.message());
    for (const auto& path : paths) {
        auto data = read_file(path);
        if (!data) return fail(data.error());
        PageEntry e;
        e.key = "/" + fs::relative(path, ui_dir).generic_string();
        if (e.key == "/page-policy.json") return fail("ui/page-policy.json is a reserved name");
        e.content_type = content_type_for(e.key, types);
        if (e.key.ends_with(".html")) {
            auto html = transform_html(*data, placeholder);
            if (!html) return fail(path.string() + ": " + html.error());
            e.plain = std::move(*html);
            set.page_script_hashes[e.key] = {};  // inline scripts are refused above
        } else {
            e.plain = std::move(*data);
            if (e.key.ends_with(".js")) set.script_hashes.push_back(script_hash(e.plain));
        }
        auto packed = brotli_compress(e.plain);
        if (!packed) return fail(packed.error());
        e.brotli = std::move(*packed);
        set.files.push_back(std::move(e));
    }
    std::sort(set.files.begin(), set.files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::sort(set.script_hashes.begin(), set.script_hashes.end());
    return set;
}

}  // namespace bx::pagegen
