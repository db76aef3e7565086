/*
 * Opens the single settings window, or brings the existing one forward, optionally on a given tab.
 */
#include "main/settings_window.h"

#include <cstdio>

#include "base/script_quote.h"
#include "main/events.h"

namespace bx {

// The tab becomes the URL fragment; for example, "about" gives "index.html#about".
shell::WindowOptions settings_window_options(const std::optional<std::string>& tab) {
    return {.label = settings_label,
            .url = tab ? "index.html#" + *tab : "index.html",
            .title = "Brevix Settings",
            .width = 700,
            .height = 560,
            .min_width = 640,
            .min_height = 500,
            .center = true,
            .resizable = true};
}

// The retry comes before both paths, so either page reads the current shortcut state. The results
// of focusing or showing an existing window are ignored.
void open_settings_window(shell::App& app, const std::optional<std::string>& tab) {
    // Before the page reads whether the shortcut is active.
    retry_shortcut(app);
    if (auto window = app.get_window(settings_label)) {
        if (tab) (void)window->eval("window.__bxTab && window.__bxTab(" + quote_script_string(*tab) + ")");
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
        return;
    }
    auto built = app.create_window(settings_window_options(tab));
    // A failed build is only logged; no window is left behind to focus.
    if (!built) {
        std::fprintf(stderr, "settings window: %s\n", built.error().c_str());
        std::fflush(stderr);
        return;
    }
    (void)(*built)->set_focus();
}

}  // namespace bx
