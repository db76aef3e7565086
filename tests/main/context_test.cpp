// The application configuration as the program is built with it.
#include <gtest/gtest.h>

#include "main/app_context.h"
#include "shell/gtk/pages.h"

using namespace bx::shell;

// Builds the context from the shipped page table and checks its identity, policy, plugin settings,
// grants, init scripts and icon; a failed build stops the test with its error text.
TEST(AppContext, CarriesIdentityPolicyPluginsGrantsAndPageApi) {
    auto built = bx::build_app_context(bx::make_page_table());
    ASSERT_TRUE(built) << built.error();
    const AppContext& ctx = *built;
    EXPECT_EQ(ctx.product_name, "Brevix");
    EXPECT_EQ(ctx.version, "0.3.1");
    EXPECT_EQ(ctx.identifier, "com.brevix.desktop");
    EXPECT_EQ(ctx.description, "Compact global-shortcut region screenshot tool");
    EXPECT_EQ(ctx.short_name, "brevix");
    EXPECT_EQ(ctx.csp,
              "default-src 'self'; connect-src brevix://localhost; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'");

    const auto& updater = ctx.plugins.at("updater");
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().starts_with("https://"));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(updater.at("install_mode"), "passive");
    // configured_plugin returns the same object as the context's plugin map, and a plugin without
    // configuration gives null.
    EXPECT_EQ(bx::configured_plugin("updater"), updater);
    EXPECT_TRUE(bx::configured_plugin("autostart").is_null());

    EXPECT_EQ(ctx.grants.allowed.size(), 95u);
    EXPECT_TRUE(ctx.grants.denied.empty());

    // The four init scripts are checked by position, so their order is fixed.
    ASSERT_EQ(ctx.init_scripts.size(), 4u);
    EXPECT_NE(ctx.init_scripts[0].find("__BREVIX__"), std::string::npos);
    EXPECT_NE(ctx.init_scripts[1].find("plugin:autostart|enable"), std::string::npos);
    EXPECT_NE(ctx.init_scripts[2].find("plugin:global-shortcut|register"), std::string::npos);
    EXPECT_NE(ctx.init_scripts[3].find("plugin:updater|check"), std::string::npos);

    ASSERT_GT(ctx.icon_png.size(), 8u);
    // The second byte of a PNG signature is 'P'.
    EXPECT_EQ(ctx.icon_png[1], 'P');
}

// Every shipped page must be served with status 200 and its own content type; HTML pages must also
// list every script hash in their policy header and must not leave the style nonce placeholder in
// the body.
TEST(AppContext, TheShippedPagesAreServedWithEveryScriptHash) {
    auto built = bx::build_app_context(bx::make_page_table());
    ASSERT_TRUE(built);
    for (const auto& [key, file] : built->pages.files) {
        const ServedPage p = serve_page(*built, key);
        EXPECT_EQ(p.status, 200) << key;
        EXPECT_EQ(p.content_type, file.content_type) << key;
        // Only HTML pages carry the policy header and the placeholder.
        if (!key.ends_with(".html")) continue;
        const std::string& csp = p.headers.at("Content-Security-Policy");
        for (const auto& h : built->pages.script_hashes) EXPECT_NE(csp.find(h), std::string::npos) << key;
        const std::string html(p.body.begin(), p.body.end());
        EXPECT_EQ(html.find(built->pages.style_nonce_placeholder), std::string::npos) << key;
    }
}
