// The page-table generator: page rewriting, script hashes, compression, configuration checks, grants.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "pagegen.h"

using namespace bx::pagegen;
using bx::Json;
namespace fs = std::filesystem;

namespace {

// The placeholder handed to transform_html in every case below; the generator run later must
// report this same text as style_nonce_placeholder in page-policy.json, so the expectations and
// the configuration agree.
const std::string ph = "__BX_STYLE_NONCE__";

// Reads the whole file in binary mode, so CR bytes reach the comparisons untouched; the HTML and
// script checks below depend on telling CRLF from LF.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parses the complete file text as one JSON document; used both for the shipped configuration and
// for the policy file the generator writes.
Json read_json(const fs::path& p) { return Json::parse(slurp(p)); }

// Hash computed with a different library than the generator's.
std::string sodium_hash(const std::string& text) {
    // SHA-256 gives a 32-byte digest.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The length macro counts the terminating NUL, so 32 digest bytes become 44 base64 characters,
    // padding included, plus that NUL; the std::string built below stops at the NUL.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    // Wrapped in the CSP source form: 8 characters of prefix, 44 of base64 and the closing quote
    // make 53, the length ScriptHash checks for.
    return "'sha256-" + std::string(b64) + "'";
}

// status is what pclose returns, a wait status rather than a bare exit code, so an exit with code
// 1 shows up as 1 << 8; output holds stdout and stderr interleaved.
struct Run {
    int status;
    std::string output;
};

Run run_generator(const std::string& args) {
    // Appending 2>&1 folds the generator's error messages into output, where tests search for
    // them; args goes into the shell command line as written, so paths in it are split on spaces.
    const std::string cmd = std::string(BX_PAGEGEN) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the generator to exit before its status is taken, so output is complete by
    // then.
    return {pclose(p), out};
}

}  // namespace

TEST(TransformHtml, SetsThePlaceholderOnlyOnInlineStyleElements) {
    struct Case {
        const char* in;
        std::string out;
    };
    // Each case pairs an input with the exact expected output. Together they fix the rules: the
    // nonce goes last in each <style> start tag, inside SVG too; the start tag name is lower-cased
    // while the end tag stays as written; an existing nonce is replaced; links, style attributes,
    // comments, title text and look-alike tag names stay untouched. A "<style>" inside CSS text
    // opens no element, and CRLF and a lone CR both become LF.
    const Case cases[] = {
        {"<style>a{}</style>", "<style nonce=\"" + ph + "\">a{}</style>"},
        {"<STYLE media=screen>a{}</STYLE>", "<style media=screen nonce=\"" + ph + "\">a{}</STYLE>"},
        {"<style nonce=\"old\" id='s'>a{}</style>", "<style id='s' nonce=\"" + ph + "\">a{}</style>"},
        {"<svg><style>c{}</style></svg>", "<svg><style nonce=\"" + ph + "\">c{}</style></svg>"},
        {"<link rel=\"stylesheet\" href=\"style.css\">", "<link rel=\"stylesheet\" href=\"style.css\">"},
        {"<p style=\"color:red\">x</p>", "<p style=\"color:red\">x</p>"},
        {"<!-- <style>x{}</style> -->", "<!-- <style>x{}</style> -->"},
        {"<title>a <style> b</title>", "<title>a <style> b</title>"},
        {"<stylesheet-x>t</stylesheet-x>", "<stylesheet-x>t</stylesheet-x>"},
        {"<style>p::before{content:\"<style>\"}</style><style>q{}</style>",
         "<style nonce=\"" + ph + "\">p::before{content:\"<style>\"}</style><style nonce=\"" + ph + "\">q{}</style>"},
        {"a < b and <3", "a < b and <3"},
        {"<p>\r\nx\ry\r\n</p>", "<p>\nx\ny\n</p>"},
    };
    for (const auto& c : cases) {
        // transform_html returns an expected-like value: on failure error() holds the reason,
        // which the assertion prints next to the input.
        auto out = transform_html(c.in, ph);
        ASSERT_TRUE(out) << c.in << ": " << out.error();
        EXPECT_EQ(*out, c.out) << c.in;
    }
}

TEST(TransformHtml, RefusesInlineScripts) {
    const char* bad[] = {
        "<script>alert(1)</script>",
        "<p>x</p>\n<SCRIPT type=\"module\">import x from './x.js'</SCRIPT>",
        "<button onclick=\"go()\">Go</button>",
        "<body ONLOAD=init()>",
    };
    // A script body or an on... handler attribute refuses the page whatever the letter case of the
    // tag or attribute.
    for (const char* html : bad) EXPECT_FALSE(transform_html(html, ph)) << html;
    auto line = transform_html("<p>\n\n<script>x()</script>", ph);
    ASSERT_FALSE(line);
    EXPECT_NE(line.error().find("line 3"), std::string::npos) << line.error();

    // Scripts loaded through src pass, and only attribute names that are handlers count: data-on,
    // an attribute value "onclick" and the word "online" in text are all accepted.
    const char* good[] = {
        "<script src=\"app.js\"></script>",
        "<script type=module src='m.js' defer></script>",
        "<p data-on=\"x\" title=\"onclick\">online</p>",
    };
    for (const char* html : good) EXPECT_TRUE(transform_html(html, ph)) << html;
}

TEST(TransformHtml, ClassifiesAsTheBrowserParsesWhereAScanWouldBeFooled) {
    struct Case {
        const char* html;
        const char* refusal;  // empty: accepted unchanged
    } cases[] = {
        // Comments that end earlier than "-->".
        {"<!--> <script>alert(1)</script> -->", "inline script"},
        {"<!---> <script>alert(1)</script> -->", "inline script"},
        {"<!-- a --!> <script>alert(1)</script> -->", "inline script"},
        {"<!-- a --!> <img src=x onerror=alert(1)> -->", "inline event handler 'onerror'"},
        // Inside SVG, <style> and <title> hold markup, not text.
        {"<svg><style><script>alert(1)</script></style></svg>", "script inside <svg>"},
        // ... and <title> is an HTML island, so this one is an HTML script.
        {"<svg><title><script>alert(1)</script></title></svg>", "inline script"},
        {"<svg><style><img src=x onerror=alert(1)></style></svg>", "inline event handler 'onerror'"},
        // An SVG script ignores src and runs its content; one naming a file is not allowed either.
        {"<svg><script src=\"app.js\">alert(1)</script></svg>", "script inside <svg>"},
        {"<svg><script href=\"app.js\"></script></svg>", "script inside <svg>"},
        {"<svg><a onclick=\"go()\"><text>x</text></a></svg>", "inline event handler 'onclick'"},
        // A tag the parser drops, which a browser with newer rules may keep.
        {"<select><img src=x onerror=alert(1)></select>", "a tag the HTML parser drops"},
        {"<body><p>x</p><body onload=\"go()\">", "inline event handler 'onload'"},
        // Content a browser running scripts reads differently; a nested document.
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", "<noscript>"},
        {"<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>", "srcdoc"},
        // Text that only looks like markup, in every parser.
        {"<!-- <script>x()</script> -->", ""},
        {"<!-- a -- b --> <p>x</p>", ""},
        {"<title><script>x()</script></title>", ""},
        {"<textarea><script>x()</script></textarea>", ""},
        {"<p title=\"<script>x()</script>\">y</p>", ""},
        {"<script src=\"a.js\"></script><style>p::before{content:\"<script>\"}</style>", ""},
    };
    // An empty refusal means the page is accepted; a non-empty one is a text the error must
    // contain.
    for (const auto& c : cases) {
        auto out = transform_html(c.html, ph);
        if (*c.refusal == 0) {
            ASSERT_TRUE(out) << c.html << ": " << out.error();
            // Accepted inputs without a <style> tag must come back byte for byte; one with a
            // <style> gains a nonce, so only its acceptance is checked.
            if (std::string_view(c.html).find("<style>") == std::string_view::npos) {
                EXPECT_EQ(*out, c.html);
            }
            continue;
        }
        ASSERT_FALSE(out) << c.html;
        // Finding the named reason, not just any refusal, shows the page was refused for the
        // markup the case is about.
        EXPECT_NE(out.error().find(c.refusal), std::string::npos) << c.html << ": " << out.error();
    }
}

TEST(ScriptHash, MatchesAnIndependentComputationAndIgnoresCrlf) {
    const std::string lf = "const a = 1;\nconsole.log(a);\n";
    const std::string crlf = "const a = 1;\r\nconsole.log(a);\r\n";
    // libsodium is initialized before its hash is used; sodium_init returns a negative value only
    // on failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    EXPECT_EQ(script_hash(lf), sodium_hash(lf));
    // CRLF pairs are turned into LF before hashing, so both spellings of the script give the LF
    // hash.
    EXPECT_EQ(script_hash(crlf), sodium_hash(lf));
    EXPECT_EQ(script_hash(lf).size(), 53u);
    EXPECT_NE(script_hash("a\rb"), sodium_hash("ab"));  // a lone CR is kept
}

TEST(BuildPages, EveryFileBecomesAnEntryThatDecompressesToWhatIsServed) {
    const Json app = read_json(fs::path(BX_SOURCE_DIR) / "config/app.json");
    // build_pages takes the UI folder and the parsed configuration and returns the page set or an
    // error text.
    auto set = build_pages(fs::path(BX_TEST_DIR) / "fixture_ui", app);
    ASSERT_TRUE(set) << set.error();
    std::vector<std::string> keys;
    for (const auto& f : set->files) keys.push_back(f.key);
    // Keys are paths relative to the fixture folder with a leading slash, sorted, subfolders
    // joined by '/'; the list is compared whole, so any missing or extra file fails.
    EXPECT_EQ(keys, (std::vector<std::string>{"/app.js", "/editor.html", "/index.html", "/logo.png", "/overlay.html",
                                              "/overlay.js", "/style.css", "/sub/page.html"}));
    for (const auto& f : set->files) {
        // One byte of spare room: a decompression longer than f.plain still fits and then fails
        // the equality instead of stopping as a decoder error. size goes in as the buffer's
        // capacity and comes back as the number of bytes written.
        std::string plain(f.plain.size() + 1, '\0');
        std::size_t size = plain.size();
        ASSERT_EQ(BrotliDecoderDecompress(f.brotli.size(), f.brotli.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(plain.data())),
                  BROTLI_DECODER_RESULT_SUCCESS)
            << f.key;
        plain.resize(size);
        EXPECT_EQ(plain, f.plain) << f.key;
        // substr(1) drops the key's leading slash to find the source file.
        const std::string source = slurp(fs::path(BX_TEST_DIR) / "fixture_ui" / f.key.substr(1));
        // HTML pages are rewritten, with nonces and new line ends, so only the other files are
        // compared with their source.
        if (!f.key.ends_with(".html")) {
            EXPECT_EQ(f.plain, source) << f.key;  // scripts keep their CRs
        }
    }
    auto overlay = std::find_if(set->files.begin(), set->files.end(), [](auto& f) { return f.key == "/overlay.html"; });
    // Rewriting the page removed every CR and put the nonce last in a style start tag that already
    // had a quoted media attribute.
    EXPECT_EQ(overlay->plain.find('\r'), std::string::npos);
    EXPECT_NE(overlay->plain.find("<style media=\"screen\" nonce=\"" + ph + "\">"), std::string::npos);
    EXPECT_EQ(overlay->content_type, "text/html; charset=utf-8");

    // script_hashes comes sorted, so the expectation is sorted too; the second entry is given with
    // LF line ends only, the form any CRLF script is hashed in.
    std::vector<std::string> expected = {sodium_hash(slurp(fs::path(BX_TEST_DIR) / "fixture_ui/app.js")),
                                         sodium_hash("window.overlay = 1;\nwindow.lines = 2;\n")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(set->script_hashes, expected);
    // One entry per HTML page (editor, index, overlay and sub/page make 4), each empty because no
    // page holds an inline script.
    EXPECT_EQ(set->page_script_hashes.size(), 4u);
    for (const auto& [page, hashes] : set->page_script_hashes) EXPECT_TRUE(hashes.empty()) << page;
}

TEST(Generator, FailsTheBuildOnAnInlineScript) {
    const fs::path out = fs::path(BX_TEST_OUT) / "bad_pages.cpp";
    // Removing any earlier output first lets the last check prove a failed run writes no file.
    fs::remove(out);
    auto run = run_generator("--config " + std::string(BX_SOURCE_DIR) + "/config/app.json --ui " +
                             std::string(BX_TEST_DIR) + "/fixture_bad_ui --pages-cpp " + out.string());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("index.html"), std::string::npos) << run.output;
    // The error names both the file and the line of the offending script.
    EXPECT_NE(run.output.find("inline script in line 4"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out));
}

TEST(Generator, EmitsTheServedPagesWithTheirPolicy) {
    const fs::path dir = fs::path(BX_TEST_OUT) / "served";
    auto run = run_generator("--config " + std::string(BX_SOURCE_DIR) + "/config/app.json --ui " +
                             std::string(BX_TEST_DIR) + "/fixture_ui --pages-dir " + dir.string());
    ASSERT_EQ(run.status, 0) << run.output;
    // page-policy.json is written into the served folder next to the pages.
    const Json policy = read_json(dir / "page-policy.json");
    EXPECT_EQ(policy["policy"],
              "default-src 'self'; connect-src brevix://localhost; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'");
    EXPECT_EQ(policy["style_nonce_placeholder"], ph);
    // Two hashes, for the same two script files as in BuildPages.
    EXPECT_EQ(policy["script_hashes"].size(), 2u);
    EXPECT_EQ(policy["files"]["/sub/page.html"], "text/html; charset=utf-8");
    EXPECT_EQ(policy["files"]["/app.js"], "text/javascript; charset=utf-8");
    // The dot file in the fixture is not served.
    EXPECT_FALSE(policy["files"].contains("/.hidden-note"));
    EXPECT_NE(slurp(dir / "overlay.html").find("nonce=\"" + ph + "\""), std::string::npos);
    // A binary file is copied byte for byte.
    EXPECT_EQ(slurp(dir / "logo.png"), slurp(fs::path(BX_TEST_DIR) / "fixture_ui/logo.png"));
}

TEST(Generator, PutsTheWebsiteIntoTextFilesBeforeHashing) {
    const fs::path ui = fs::path(BX_TEST_OUT) / "website_ui", dir = fs::path(BX_TEST_OUT) / "website_served";
    const fs::path cpp = fs::path(BX_TEST_OUT) / "website_config.cpp";
    // Starts from an empty folder so files left by an earlier run cannot change the pages or the
    // hashes.
    fs::remove_all(ui);
    fs::create_directories(ui);
    std::ofstream(ui / "page.html") << "<p>by __BX_WEB_DOMAIN__</p><script src=\"credit.js\"></script>";
    std::ofstream(ui / "credit.js") << "const CREDIT = \"__BX_WEB_DOMAIN__\";\n";
    // The placeholder is put into all three files; only the two text files should have it
    // replaced.
    std::ofstream(ui / "blob.bin") << "__BX_WEB_DOMAIN__";
    const std::string config = " --config " + std::string(BX_SOURCE_DIR) + "/config/app.json";
    const std::string tables = " --grants " + std::string(BX_SOURCE_DIR) + "/config/grants.json --permissions " +
                               std::string(BX_SOURCE_DIR) + "/config/permissions --config-cpp " + cpp.string();
    struct Case {
        std::string options, website;
    } cases[] = {{"", "brevix.example"}, {" --website shots.example.org", "shots.example.org"}};
    for (const auto& c : cases) {
        auto run = run_generator(config + " --ui " + ui.string() + " --pages-dir " + dir.string() + tables + c.options);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(slurp(dir / "page.html"), "<p>by " + c.website + "</p><script src=\"credit.js\"></script>");
        const std::string script = "const CREDIT = \"" + c.website + "\";\n";
        EXPECT_EQ(slurp(dir / "credit.js"), script);
        // The listed hash is that of the script after substitution, so the replacement happens
        // before hashing.
        EXPECT_EQ(read_json(dir / "page-policy.json")["script_hashes"], Json::array({sodium_hash(script)}));
        EXPECT_EQ(slurp(dir / "blob.bin"), "__BX_WEB_DOMAIN__");  // not text: bytes as they are
        // The generated C++ carries the host as a quoted string followed by a comma.
        EXPECT_NE(slurp(cpp).find("\"" + c.website + "\","), std::string::npos) << c.website;
    }
    // A URL with scheme and path is refused: the option must be a bare host name.
    auto bad = run_generator(config + " --ui " + ui.string() + " --website https://x.example/");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("website must be a host name"), std::string::npos) << bad.output;
}

TEST(Config, WronglyTypedValuesAreErrorsThatNameThem) {
    const Json app = read_json(fs::path(BX_SOURCE_DIR) / "config/app.json");
    struct Case {
        const char* pointer;
        Json value;
        const char* named;
    } cases[] = {
        {"/website", 5, "website"},
        {"/website", "https://brevix.example/", "website"},
        {"/website", "", "website"},
        {"/product_name", Json::array(), "product_name"},
        {"/security", "strict", "security"},
        {"/security/csp", "default-src 'self'", "security.csp"},
        {"/security/style_nonce_placeholder", 12345678, "style_nonce_placeholder"},
        {"/page_api", "page_api.js", "page_api"},
        {"/page_api/0", 1, "page_api"},
        {"/window_icon", 3, "window_icon"},
        {"/content_types", Json::array(), "content_types"},
        {"/content_types/.html", 1, "content_types..html"},
        {"/page_origin", false, "page_origin"},
        {"/plugins", Json::array(), "plugins"},
        {"/plugins/updater", "on", "plugins.updater"},
    };
    for (const auto& c : cases) {
        Json bad = app;
        // The pointer writes value at that path, so "/security" set to "strict" drops the whole
        // security object, while "/page_api/0" replaces only the first element.
        bad[Json::json_pointer(c.pointer)] = c.value;
        bx::Status st;
        // Wrong types must come back as a failed Status; an exception escaping validate_app fails
        // the assertion.
        ASSERT_NO_THROW(st = validate_app(bad)) << c.pointer;
        ASSERT_FALSE(st) << c.pointer;
        // Fields are named by their dotted path: "/content_types/.html" becomes
        // content_types..html, since the key itself begins with a dot.
        EXPECT_NE(st.error().find(c.named), std::string::npos) << c.pointer << ": " << st.error();
    }
    Json updater = app["plugins"]["updater"];
    updater["install_mode"] = 1;
    // The updater block has its own check, and a number for install_mode fails it.
    EXPECT_FALSE(validate_updater(updater));

    // A wrongly typed value in a table without its own checks still ends as an error, not an abort.
    const fs::path grants = fs::path(BX_TEST_OUT) / "typed_grants.json";
    // A number stands where permission names are expected.
    std::ofstream(grants) << R"({"windows": ["*"], "origin": "own-pages", "permissions": [5]})";
    auto run = run_generator("--config " + std::string(BX_SOURCE_DIR) + "/config/app.json --grants " + grants.string() +
                             " --permissions " + std::string(BX_SOURCE_DIR) + "/config/permissions --config-cpp " +
                             (fs::path(BX_TEST_OUT) / "typed.cpp").string());
    // 1 << 8 is the wait status of an exit with code 1, so the run ended through an ordinary error
    // exit rather than by a signal such as an abort.
    EXPECT_EQ(run.status, 1 << 8) << run.output;
    EXPECT_NE(run.output.find("pagegen: error: a configuration value has the wrong type"), std::string::npos)
        << run.output;
}

TEST(Config, TheShippedConfigurationIsValid) {
    const Json app = read_json(fs::path(BX_SOURCE_DIR) / "config/app.json");
    // Both checks must pass on the configuration that ships.
    EXPECT_TRUE(validate_app(app));
    auto st = validate_updater(app["plugins"]["updater"]);
    EXPECT_TRUE(st) << st.error();
    const std::string url = app["plugins"]["updater"]["endpoints"][0];
    // The shipped endpoint points at a host under .example with this path.
    EXPECT_TRUE(url.ends_with(".example/brevix/latest.json")) << url;
}

TEST(Config, RefusesBadUpdaterSettingsAndPlainHttp) {
    const Json app = read_json(fs::path(BX_SOURCE_DIR) / "config/app.json");
    // Each with() call copies this block, swaps one field and validates the copy, so every case
    // below differs from a valid block in exactly one field.
    const Json good = app["plugins"]["updater"];
    const std::string key = good["pubkey"];
    auto with = [&](const char* field, Json value) {
        Json u = good;
        u[field] = std::move(value);
        return validate_updater(u);
    };
    EXPECT_FALSE(with("endpoints", Json::array({"http://downloads.brevix.example/brevix/latest.json"})));
    // More than one endpoint is refused, as are a plain http one and one with a {{target}}
    // template.
    EXPECT_FALSE(with("endpoints", Json::array({"https://a.example/x.json", "https://b.example/x.json"})));
    EXPECT_FALSE(with("endpoints", Json::array({"https://a.example/{{target}}/latest.json"})));
    // A key one character short, one with padding in place of its last two characters, and an
    // empty key are each refused.
    EXPECT_FALSE(with("pubkey", key.substr(0, 151)));
    EXPECT_FALSE(with("pubkey", key.substr(0, 150) + "=="));
    EXPECT_FALSE(with("pubkey", ""));
    EXPECT_FALSE(with("install_mode", "silent"));
    // A key record whose algorithm tag is not Ed25519's.
    std::string file(114, '\0');
    unsigned char raw[114];
    std::size_t len = 0;
    // The setting decodes, without padding, into a text of at most 114 bytes; len gives its real
    // length.
    ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key.data(), key.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
              0);
    std::string text(reinterpret_cast<char*>(raw), len);
    unsigned char record[42];
    std::size_t rlen = 0;
    // The 56 characters starting at offset 57 decode to at most 42 bytes; re-encoding 42 bytes
    // gives 56 characters again plus the NUL that line[57] leaves room for, so the replace keeps
    // the text's length.
    ASSERT_EQ(sodium_base642bin(record, sizeof record, text.data() + 57, 56, nullptr, &rlen, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // Only one byte of the record changes, so the key stays well-formed base64 and any refusal has
    // to come from reading the record itself.
    record[1] = 'X';
    char line[57];
    sodium_bin2base64(line, sizeof line, record, sizeof record, sodium_base64_VARIANT_ORIGINAL);
    text.replace(57, 56, line);
    // For a 114-byte text, encoding without padding gives 152 characters, plus the NUL.
    char wrapped[153];
    sodium_bin2base64(wrapped, sizeof wrapped, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    EXPECT_FALSE(with("pubkey", std::string(wrapped)));

    Json http = app;
    // The second csp entry now allows an http address, which validate_app refuses.
    http["security"]["csp"][1] = "connect-src brevix://localhost http://ipc.localhost";
    EXPECT_FALSE(validate_app(http));
    Json version = app;
    // A version with only two parts is refused.
    version["version"] = "0.3";
    EXPECT_FALSE(validate_app(version));
}

TEST(Grants, ResolveToTheCoreDefaultsPlusCloseDestroyAndSetTitle) {
    const fs::path cfg = fs::path(BX_SOURCE_DIR) / "config";
    std::vector<Json> tables = {read_json(cfg / "permissions/core.json"), read_json(cfg / "permissions/plugins.json")};
    // resolve_grants expands the grant file's permission names through both tables into a map from
    // "area|operation" to the windows allowed.
    auto grants = resolve_grants(read_json(cfg / "grants.json"), tables);
    ASSERT_TRUE(grants) << grants.error();
    // 95 operations: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 31, the per-area counts checked below.
    EXPECT_EQ(grants->size(), 95u);
    std::map<std::string, int> per_area;
    for (const auto& [op, windows] : *grants) {
        // The area is the text before the first '|', so "window|close" counts for window.
        ++per_area[op.substr(0, op.find('|'))];
        // Every granted operation applies to all windows, written "*".
        EXPECT_EQ(windows, std::vector<std::string>{"*"}) << op;
    }
    EXPECT_EQ(per_area, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 31}}));
    for (const char* op : {"window|close", "window|destroy", "window|set_title", "event|listen", "event|unlisten",
                           "window|toggle_maximize"})
        EXPECT_TRUE(grants->count(op)) << op;
    // Operations outside the defaults stay ungranted, including whole plugin areas.
    for (const char* op : {"window|minimize", "window|hide", "window|show", "window|set_focus", "window|set_size",
                           "webview|create_webview", "autostart|enable", "global-shortcut|register", "updater|install"})
        EXPECT_FALSE(grants->count(op)) << op;

    Json unknown = read_json(cfg / "grants.json");
    unknown["permissions"].push_back("core:window:allow-teleport");
    // One unknown permission name fails the whole resolution, not just that entry.
    EXPECT_FALSE(resolve_grants(unknown, tables));
}
