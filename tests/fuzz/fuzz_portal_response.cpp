// What the desktop portal and the permission store send, as D-Bus serialised values: the Request's
// Response and the permission store's entries. Either gives a plain answer; an accepted file is a path.
#include <gio/gio.h>

#include <cstdint>

#include "shell/gtk/wayland/portal_screenshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bx::shell::wayland;
    for (const char* type : {"(ua{sv})", "a{sas}"}) {
        // Not trusted: GVariant checks the serialised form as it reads it.
        GVariant* v =
            g_variant_ref_sink(g_variant_new_from_data(G_VARIANT_TYPE(type), data, size, FALSE, nullptr, nullptr));
        if (type[0] == '(') {
            auto file = screenshot_file_of(v);
            if (file && (file->empty() || file->front() != '/')) __builtin_trap();
        } else if (access_from_lookup(v).text.empty()) {
            __builtin_trap();
        }
        g_variant_unref(v);
    }
    return 0;
}
