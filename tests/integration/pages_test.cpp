// Serving the embedded pages: lookup and fallback, content types, and the policy with hashes and nonces.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "main/app_context.h"
#include "shell/gtk/pages.h"

namespace bx::gen {
// The fixture's page tables, which fixture_context turns into a page table.
const PageTables& fixture_page_tables();
}

using namespace bx::shell;

namespace {

// The base policy allows 'self' and 'unsafe-inline' for styles and only 'self' for scripts, so the
// tests can see what serving adds.
AppContext fixture_context() {
    AppContext ctx;
    ctx.csp =
        "default-src 'self'; connect-src brevix://localhost; img-src 'self' data:; "
        "style-src 'self' 'unsafe-inline'; script-src 'self'";
    ctx.pages = bx::make_page_table(bx::gen::fixture_page_tables());
    return ctx;
}

// The body as text, for searching for markers.
std::string body(const ServedPage& p) { return std::string(p.body.begin(), p.body.end()); }

// Returns the header's value, or an empty string when the header is absent.
std::string header(const ServedPage& p, const std::string& name) {
    auto it = p.headers.find(name);
    return it == p.headers.end() ? "" : it->second;
}

// The sources of one directive of a policy text.
std::vector<std::string> directive(const std::string& csp, const std::string& name) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < csp.size()) {
        // Splits on semicolons; each part's first word is the directive name and the remaining
        // words are its sources. For example, "style-src 'self' 'unsafe-inline'" gives {'self',
        // 'unsafe-inline'}. A directive that appears twice contributes both lists.
        std::size_t j = csp.find(';', i);
        if (j == std::string::npos) j = csp.size();
        std::istringstream words(csp.substr(i, j - i));
        std::string first;
        words >> first;
        if (first == name)
            for (std::string w; words >> w;) out.push_back(w);
        i = j + 1;
    }
    return out;
}

std::vector<std::string> nonces_in_body(const std::string& html) {
    std::vector<std::string> out;
    // Captures the digits of the nonce attribute on each style tag; a nonce that is not all digits
    // is not matched.
    static const std::regex re("<style[^>]* nonce=\"([0-9]+)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

}  // namespace

// Every request is answered 200 with the page its marker names. Query and fragment are dropped,
// and a trailing slash or a missing .html still finds the page. %65 decodes to e, and anything
// unknown, undecodable or climbing with .. falls back to the settings page.
TEST(ServePage, FindsTheFileOrFallsBackToTheSettingsPage) {
    const AppContext ctx = fixture_context();
    struct Case {
        const char* request;
        const char* marker;  // text of the page expected
    };
    const Case cases[] = {
        {"/", "Settings"},
        {"", "Settings"},
        {"index.html", "Settings"},
        {"/index.html?x=1#about", "Settings"},
        {"/editor", "<canvas>"},
        {"/editor/", "<canvas>"},
        {"/%65ditor.html", "<canvas>"},
        {"/sub/page", "nested page"},
        {"/sub", "Settings"},  // neither "/sub", "/sub.html" nor "/sub/index.html" is in the table
        {"/nope.js", "Settings"},
        {"/%zz", "Settings"},
        {"/ipc/../../etc/passwd", "Settings"},
        {"//editor.html", "<canvas>"},
    };
    for (const auto& c : cases) {
        const ServedPage p = serve_page(ctx, c.request);
        EXPECT_EQ(p.status, 200) << c.request;
        EXPECT_NE(body(p).find(c.marker), std::string::npos) << c.request << " gave " << body(p);
    }
    // The fallback page is an HTML page and carries its policy.
    const ServedPage fallback = serve_page(ctx, "/nope.js");
    // The fallback is typed as HTML, not from the .js request that led to it.
    EXPECT_EQ(fallback.content_type, "text/html; charset=utf-8");
    EXPECT_FALSE(header(fallback, "Content-Security-Policy").empty());
}

TEST(ServePage, ContentTypeComesFromTheServedFile) {
    const AppContext ctx = fixture_context();
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},  {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},    {"/logo.png", "image/png"},
        {"/missing.css", "text/html; charset=utf-8"}, {"/editor", "text/html; charset=utf-8"},
    };
    // missing.css falls back to the settings page, so its type is HTML, not CSS.
    for (const auto& [path, type] : cases) EXPECT_EQ(serve_page(ctx, path).content_type, type) << path;
    const ServedPage png = serve_page(ctx, "/logo.png");
    ASSERT_GT(png.body.size(), 8u);
    // Byte 1 of a PNG signature is 'P', so the file arrives as raw bytes.
    EXPECT_EQ(png.body[1], 'P');
    // Files that are not HTML carry no headers at all, not even a policy.
    EXPECT_TRUE(png.headers.empty());
    EXPECT_TRUE(serve_page(ctx, "/app.js").headers.empty());
}

TEST(ServePage, EveryHtmlPageCarriesThePolicyWithEveryScriptHash) {
    const AppContext ctx = fixture_context();
    // The fixture has exactly two script hashes, and each must appear in the script-src of every
    // HTML page.
    ASSERT_EQ(ctx.pages.script_hashes.size(), 2u);
    for (const char* page : {"/index.html", "/editor.html", "/overlay.html", "/sub/page.html"}) {
        const std::string csp = header(serve_page(ctx, page), "Content-Security-Policy");
        auto script = directive(csp, "script-src");
        EXPECT_EQ(script.front(), "'self'") << page;
        for (const auto& h : ctx.pages.script_hashes)
            EXPECT_NE(std::find(script.begin(), script.end(), h), script.end()) << page << " lacks " << h;
        EXPECT_EQ(directive(csp, "default-src"), std::vector<std::string>{"'self'"});
        EXPECT_EQ(directive(csp, "connect-src"), std::vector<std::string>{"brevix://localhost"});
        // No http: source appears anywhere in the policy.
        EXPECT_EQ(csp.find("http:"), std::string::npos);
    }
    // Pages without an inline style gain no nonce; 'unsafe-inline' stays in force for them.
    const std::string settings = header(serve_page(ctx, "/index.html"), "Content-Security-Policy");
    // For index.html, style-src is exactly the context's own list.
    EXPECT_EQ(directive(settings, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

TEST(ServePage, EachInlineStyleGetsAFreshNonceThatTheHeaderNames) {
    const AppContext ctx = fixture_context();
    std::set<std::string> seen;
    // 20 serves of one page collect 40 nonces, and all must differ, so no nonce repeats within a
    // page or between serves.
    for (int i = 0; i < 20; ++i) {
        const ServedPage p = serve_page(ctx, "/overlay.html");
        const std::string html = body(p);
        // The placeholder must be fully replaced in the served body.
        EXPECT_EQ(html.find(ctx.pages.style_nonce_placeholder), std::string::npos);
        const auto nonces = nonces_in_body(html);
        ASSERT_EQ(nonces.size(), 2u) << html;
        EXPECT_NE(nonces[0], nonces[1]);
        const auto style = directive(header(p, "Content-Security-Policy"), "style-src");
        for (const auto& n : nonces) {
            EXPECT_NE(std::find(style.begin(), style.end(), "'nonce-" + n + "'"), style.end());
            EXPECT_TRUE(seen.insert(n).second) << "nonce repeated: " << n;
        }
        // The 4 sources are 'self', 'unsafe-inline' and the two nonces.
        EXPECT_EQ(style.size(), 4u);  // 'self' 'unsafe-inline' and the two nonces
    }
}

TEST(ServePage, ACorruptStreamCountsAsMissing) {
    AppContext ctx = fixture_context();
    const auto& good = ctx.pages.files.at("/editor.html").brotli;
    // The altered streams live in static vectors, which outlive every serve_page call that reads
    // them.
    static std::vector<std::uint8_t> truncated;
    // With half the stream cut off, decoding fails and the request falls back to the settings
    // page.
    truncated.assign(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    ctx.pages.files["/editor.html"].brotli = truncated;
    EXPECT_NE(body(serve_page(ctx, "/editor.html")).find("Settings"), std::string::npos);

    static std::vector<std::uint8_t> trailing;
    trailing.assign(good.begin(), good.end());
    // One extra byte after a complete stream also counts as corrupt.
    trailing.push_back(0);
    ctx.pages.files["/editor.html"].brotli = trailing;
    EXPECT_NE(body(serve_page(ctx, "/editor.html")).find("Settings"), std::string::npos);

    // With the fallback page itself removed, a miss has nothing to fall back on and gets 404.
    ctx.pages.files.erase("/index.html");
    EXPECT_EQ(serve_page(ctx, "/nothing").status, 404);
}
