/*
 * Answers page-origin requests from a table of Brotli-compressed embedded files, and runs the
 * built-in window and event commands of the page API. `serve_page` normalizes the request path and
 * tries up to four table keys in turn, using the first one that decodes. For HTML it replaces
 * nonce placeholders with random nonces and builds a Content-Security-Policy from the context's
 * base policy, the nonces and the script hashes. `handle_builtin` checks a `plugin:` command
 * against the allowed and denied grant tables for the calling window's label, then acts on that
 * window only. Nothing is cached between calls: each HTML response parses the base policy and
 * draws its nonces anew.
 */
#include "shell/gtk/pages.h"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/percent.h"

namespace bx::shell {

namespace {

// One complete Brotli stream; a truncated or corrupt stream, or bytes after its end, give nothing.
std::optional<Bytes> decompress(std::span<const std::uint8_t> stream) {
    // A decoder with default allocators; if one cannot be created, the stream counts as bad.
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    Bytes out;
    // Reserving the compressed size is only a first guess; the output grows past it as needed.
    out.reserve(stream.size());
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    std::array<std::uint8_t, 4096> buf;
    BrotliDecoderResult r;
    // Each pass drains up to 4096 bytes into `buf`. The loop repeats only while the decoder still
    // has output waiting, so a stream that runs out of input ends it with NEEDS_MORE_INPUT.
    do {
        std::uint8_t* next_out = buf.data();
        std::size_t avail_out = buf.size();
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.insert(out.end(), buf.data(), next_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // Any result but SUCCESS means truncated or corrupt; unconsumed input after success means
    // there were bytes after the stream's end.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

// Joins the non-empty components with "/" behind a leading "/".
std::string table_key(std::string_view path) {
    // Empty components from doubled, leading or trailing slashes are dropped, so "a//b/" and
    // "/a/b" both give "/a/b", and "" gives "".
    std::string key;
    std::size_t i = 0;
    // The `<=` lets the last component, after the final slash, be read when `find` returns npos.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) key += "/" + std::string(path.substr(i, j - i));
        i = j + 1;
    }
    return key;
}

// Gives nothing when OpenSSL's generator cannot supply bytes; callers treat that as having no
// random source.
std::optional<std::uint64_t> random_u64() {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return std::nullopt;
    return v;
}

// Replaces every occurrence of the placeholder with a fresh nonce; returns the nonces drawn.
std::optional<std::vector<std::string>> fill_nonces(std::string& text, const std::string& placeholder) {
    std::vector<std::string> nonces;
    // An empty placeholder would match everywhere, so it replaces nothing and yields no nonces.
    if (placeholder.empty()) return nonces;
    for (std::size_t at = text.find(placeholder); at != std::string::npos;) {
        auto n = random_u64();
        if (!n) return std::nullopt;
        // Decimal text of 64 random bits, at most 20 digits.
        std::string nonce = std::to_string(*n);
        text.replace(at, placeholder.size(), nonce);
        // The search resumes after the inserted nonce, so a nonce's digits are never rescanned.
        // With placeholder "NONCE" in "a NONCE b NONCE", two nonces are drawn and returned in page
        // order.
        at = text.find(placeholder, at + nonce.size());
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Directives are split on ';' and tokens on spaces only. The first token is the name and the rest
// are its sources, so "default-src 'self';; img-src data:" gives two directives and drops the
// empty one.
std::vector<Directive> parse_policy(const std::string& csp) {
    std::vector<Directive> out;
    std::size_t i = 0;
    // `<=` again reaches the last directive, which has no trailing ';'.
    while (i <= csp.size()) {
        std::size_t j = csp.find(';', i);
        if (j == std::string::npos) j = csp.size();
        Directive d;
        std::size_t k = i;
        while (k < j) {
            while (k < j && csp[k] == ' ') ++k;
            std::size_t e = k;
            while (e < j && csp[e] != ' ') ++e;
            if (e > k) {
                if (d.name.empty()) d.name = csp.substr(k, e - k);
                else d.sources.push_back(csp.substr(k, e - k));
            }
            k = e;
        }
        if (!d.name.empty()) out.push_back(std::move(d));
        i = j + 1;
    }
    return out;
}

void extend(std::vector<Directive>& policy, const std::string& name, const std::vector<std::string>& nonces,
            const std::vector<std::string>& hashes) {
    // With nothing to add, the policy keeps the directive as given, or keeps having none at all.
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == name; });
    // An absent directive is appended, so its sources come only from this call plus 'self'.
    if (it == policy.end()) it = policy.insert(policy.end(), Directive{name, {}});
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
        it->sources.insert(it->sources.begin(), "'self'");
    for (const auto& n : nonces) it->sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes) it->sources.push_back(h);
}

// Rejoins with "; " between directives; sources keep their parsed order, followed by what `extend`
// added.
std::string join_policy(const std::vector<Directive>& policy) {
    std::string out;
    for (const auto& d : policy) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

// '?' matches one character and '*' any run. On a mismatch, the last '*' swallows one more
// character and matching resumes after it. E.g. "main*" matches "main-2", and "a?c" matches "abc"
// but not "ac". Matching is case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++, mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1, t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match the empty rest; any other leftover pattern fails.
    return p == pattern.size();
}

// True when any grant entry for `op` lists a window pattern matching `label`; an op with no entry
// is not covered.
bool covers(const std::map<std::string, std::vector<GrantEntry>>& table, const std::string& op,
            const std::string& label) {
    auto it = table.find(op);
    if (it == table.end()) return false;
    for (const auto& entry : it->second)
        for (const auto& pattern : entry.windows)
            if (glob_match(pattern, label)) return true;
    return false;
}

// The event name whose listen/unlisten toggles the window's close intercept instead of being
// answered as a broadcast.
constexpr std::string_view close_requested = "bx://close-requested";

}  // namespace

ServedPage serve_page(const AppContext& context, const std::string& request) {
    std::string_view path = request;
    // Query and fragment are cut before decoding, so an encoded '?' or '#' stays part of the path.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    // One trailing slash is dropped but a lone "/" is kept; it is then stripped to empty and
    // becomes index.html.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    while (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
    if (decoded.empty()) decoded = "index.html";

    // For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html". A
    // key that is absent or fails to decode moves on to the next.
    const std::string candidates[] = {decoded, decoded + ".html", decoded + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        const std::string key = table_key(candidate);
        auto it = context.pages.files.find(key);
        if (it == context.pages.files.end()) continue;
        auto bytes = decompress(it->second.brotli);
        if (!bytes) continue;

        ServedPage page;
        page.content_type = it->second.content_type.empty() ? "application/octet-stream" : it->second.content_type;
        // Decided by the table key, so a candidate reached through ".html" or "/index.html" is
        // treated as HTML too.
        if (key.ends_with(".html")) {
            std::string text(bytes->begin(), bytes->end());
            auto script_nonces = fill_nonces(text, context.pages.script_nonce_placeholder);
            auto style_nonces = fill_nonces(text, context.pages.style_nonce_placeholder);
            if (!script_nonces || !style_nonces) {
                // Never serve a page whose nonces could be guessed.
                ServedPage error;
                error.status = 500;
                error.content_type = "text/plain; charset=utf-8";
                const std::string msg = "no random source for the page nonce";
                error.body.assign(msg.begin(), msg.end());
                return error;
            }
            // Hashes allowed on every page, followed by those listed for this page's key.
            std::vector<std::string> hashes = context.pages.script_hashes;
            if (auto own = context.pages.page_script_hashes.find(key); own != context.pages.page_script_hashes.end())
                hashes.insert(hashes.end(), own->second.begin(), own->second.end());
            auto policy = parse_policy(context.csp);
            extend(policy, "script-src", *script_nonces, hashes);
            // Style nonces only; the script hashes apply to script-src alone.
            extend(policy, "style-src", *style_nonces, {});
            page.headers["Content-Security-Policy"] = join_policy(policy);
            page.body.assign(text.begin(), text.end());
        } else {
            page.body = std::move(*bytes);
        }
        return page;
    }
    // Reached only when none of the candidates, the fallback index.html included, exists and
    // decodes.
    ServedPage missing;
    missing.status = 404;
    missing.content_type = "text/plain; charset=utf-8";
    const std::string msg = "not found";
    missing.body.assign(msg.begin(), msg.end());
    return missing;
}

// Returns false only for names without the "plugin:" prefix. Every prefixed name gets exactly one
// reply, denials and unsupported names included.
bool handle_builtin(App& app, const AppContext& context, const Invocation& call, const Responder& respond) {
    constexpr std::string_view prefix = "plugin:";
    if (!call.command.starts_with(prefix)) return false;
    const std::string op = call.command.substr(prefix.size());
    const std::string& label = call.window_label;
    // Denied takes precedence: an op must match an allowed pattern for the label and no denied
    // one.
    if (!covers(context.grants.allowed, op, label) || covers(context.grants.denied, op, label)) {
        respond(Reply::fail(call.command + " not allowed"));
        return true;
    }
    // Maps a Status to an empty success reply or to its error text.
    auto answer = [&](const Status& st) { respond(st ? Reply::ok(nullptr) : Reply::fail(st.error())); };
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        // Raw calls, and arguments that are not an object with a string member under `key`, yield
        // nothing.
        if (call.raw || !call.args.is_object() || !call.args.contains(key) || !call.args[key].is_string())
            return std::nullopt;
        return call.args[key].get<std::string>();
    };
    auto bad_arg = [&](const char* key) {
        respond(Reply::fail("invalid args `" + std::string(key) + "` for command `" + call.command +
                            "`: a text is required"));
    };

    if (op == "event|listen" || op == "event|unlisten") {
        auto event = text_arg("event");
        // The comma operator sends the reply and still returns true to say the call was handled.
        if (!event) return bad_arg("event"), true;
        if (*event == close_requested) {
            auto window = app.get_window(label);
            if (!window) return respond(Reply::fail("window not found: " + label)), true;
            // listen turns the intercept on; unlisten turns it off.
            answer(window->set_close_intercept(op == "event|listen"));
        } else {
            respond(Reply::ok(nullptr));  // every live page receives broadcasts; its API filters them
        }
        return true;
    }
    if (op == "window|close" || op == "window|destroy" || op == "window|set_title") {
        // Only ever the calling window: a page cannot reach another window by naming it.
        auto window = app.get_window(label);
        if (!window) return respond(Reply::fail("window not found: " + label)), true;
        if (op == "window|close") return answer(window->close()), true;
        if (op == "window|destroy") return answer(window->destroy()), true;
        auto title = text_arg("title");
        if (!title) return bad_arg("title"), true;
        answer(window->set_title(*title));
        return true;
    }
    respond(Reply::fail(call.command + " is not supported on this platform"));
    return true;
}

}  // namespace bx::shell
