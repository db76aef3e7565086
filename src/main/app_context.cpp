/*
 * Turns the generated tables into the shell's start-up context. make_page_table copies the page
 * files, script hashes and nonce placeholders into a shell::PageTable. build_app_context checks
 * the configured version and plug-in settings, then copies identity, policy, icon, grants, pages
 * and init scripts into an AppContext. configured_plugin parses the plug-in JSON again on each
 * call, and the web helpers build on the configured website host.
 */
#include "main/app_context.h"

#include "base/semver.h"

namespace bx {

shell::PageTable make_page_table(const gen::PageTables& tables) {
    shell::PageTable pages;
    for (const auto& f : tables.files)
        pages.files.emplace(std::string(f.path), shell::PageFile{f.brotli, std::string(f.content_type)});
    for (const auto& h : tables.script_hashes) pages.script_hashes.emplace_back(h);
    for (const auto& p : tables.page_script_hashes) {
        // operator[] makes a page's list the first time it is named, so rows that repeat a page
        // add to one list.
        auto& list = pages.page_script_hashes[std::string(p.page)];
        for (const auto& h : p.hashes) list.emplace_back(h);
    }
    pages.style_nonce_placeholder = tables.style_nonce_placeholder;
    pages.script_nonce_placeholder = tables.script_nonce_placeholder;
    return pages;
}

Result<shell::AppContext> build_app_context(shell::PageTable pages) {
    const auto& c = gen::config_tables();
    if (!parse_semver(c.version))
        return fail("the generated application configuration has an invalid version: " + std::string(c.version));
    // With exceptions off, bad JSON gives a discarded value instead of throwing, so both checks
    // below are needed: valid JSON that is not an object, such as an array, is refused too.
    Json plugins = Json::parse(c.plugins_json, nullptr, false);
    if (plugins.is_discarded() || !plugins.is_object())
        return fail("the generated application configuration has invalid plug-in settings");

    shell::AppContext ctx;
    ctx.identifier = c.identifier;
    ctx.product_name = c.product_name;
    ctx.version = c.version;
    ctx.description = c.description;
    ctx.authors = c.authors;
    ctx.short_name = c.short_name;
    ctx.csp = c.csp;
    ctx.plugins = std::move(plugins);

    // A missing or broken icon leaves windows without one; start-up goes on.
    static constexpr std::uint8_t png_magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Only the 8-byte PNG signature is checked, and the data must be strictly longer than it, so a
    // bare signature gives no icon.
    if (c.window_icon_png.size() > sizeof png_magic &&
        std::equal(std::begin(png_magic), std::end(png_magic), c.window_icon_png.begin()))
        ctx.icon_png.assign(c.window_icon_png.begin(), c.window_icon_png.end());

    for (const auto& row : c.grants) {
        shell::GrantEntry entry;
        for (const auto& w : row.windows) entry.windows.emplace_back(w);
        // Rows naming the same operation add separate entries under it rather than replacing one
        // another.
        ctx.grants.allowed[std::string(row.operation)].push_back(std::move(entry));
    }
    ctx.pages = std::move(pages);
    for (const auto& s : c.init_scripts) ctx.init_scripts.emplace_back(s);
    return ctx;
}

Json configured_plugin(const std::string& name) {
    // Null for unparsable settings, for a non-object, or for a plug-in with no entry; contains()
    // runs first, so plugins[name] never adds a key.
    Json plugins = Json::parse(gen::config_tables().plugins_json, nullptr, false);
    if (plugins.is_discarded() || !plugins.is_object() || !plugins.contains(name)) return nullptr;
    return plugins[name];
}

std::string web_domain() { return std::string(gen::config_tables().website); }

std::string web_address() { return "https://" + web_domain() + "/"; }

}  // namespace bx
