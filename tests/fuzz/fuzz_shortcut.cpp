// The shortcut parser: an accepted text names a known key, and has the forms other programs read exactly
// when the US layout names that key. The same bytes as a program path come back whole from the command a
// desktop binding runs.
#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/wayland/accelerator_forms.h"

namespace {

void check_forms(const bx::shell::Accelerator& accel) {
    using namespace bx::shell;
    if (!find_physical_key(accel.code)) __builtin_trap();
    const bool named = us_keysym(accel.code).has_value();
    for (const auto& form : {portal_trigger(accel), gnome_accelerator(accel), sway_keys(accel)})
        if (form.ok() != named || (named && !form->ends_with(*us_keysym(accel.code)))) __builtin_trap();
}

void check_command(const std::string& program) {
    if (program.find('\0') != std::string::npos) return;
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(bx::shell::capture_command({program, "--capture"}).c_str(), &argc, &argv, nullptr)) __builtin_trap();
    const bool whole = argc == 2 && program == argv[0] && std::string_view(argv[1]) == "--capture";
    g_strfreev(argv);
    if (!whole) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto accel = bx::shell::parse_accelerator(text)) check_forms(*accel);
    check_command(text);
    return 0;
}
