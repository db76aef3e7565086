#include "main/settings_window.h"

#include <cstdio>

#include "base/script_quote.h"
#include "main/events.h"

namespace bx {

shell::WindowOptions settings_window_options(const std::optional<std::string>& tab) {
    shell::WindowOptions o;
    o.label = settings_label;
    o.url = tab ? "index.html#" + *tab : "index.html";
    o.title = "Brevix Settings";
    o.width = 700;
    o.height = 560;
    o.min_width = 640;
    o.min_height = 500;
    o.resizable = true;
    o.center = true;
    return o;
}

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
    if (!built) {
        std::fprintf(stderr, "settings window: %s\n", built.error().c_str());
        std::fflush(stderr);
        return;
    }
    (void)(*built)->set_focus();
}

}  // namespace bx
