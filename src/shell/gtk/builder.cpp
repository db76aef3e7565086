/*
 * Collects a shell's options and handlers through chained setters, each storing its argument and
 * returning the builder, then builds and starts a GTK shell from them. A repeated setter call
 * replaces the earlier value, and build passes the whole builder and the context to the shell.
 */
#include "shell/builder.h"

#include "shell/gtk/gtk_shell.h"

namespace bx::shell {

Builder& Builder::single_instance(SecondInstanceHandler handler) {
    second_instance_ = std::move(handler);
    single_instance_enabled_ = true;
    return *this;
}

// Calling this also turns autostart on, even with an empty argument list.
Builder& Builder::autostart(std::vector<std::string> login_args) {
    login_args_ = std::move(login_args);
    autostart_enabled_ = true;
    return *this;
}

Builder& Builder::updater() {
    updater_enabled_ = true;
    return *this;
}

Builder& Builder::global_shortcuts(ShortcutHandler handler) {
    shortcut_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::menu_event_handler(MenuEventHandler handler) {
    menu_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::window_event_handler(WindowEventHandler handler) {
    window_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Result<std::unique_ptr<Shell>> Builder::build(AppContext context) {
    auto shell = std::make_unique<GtkShell>(*this, std::move(context));
    // When starting fails the shell is destroyed here as it leaves scope, and only the error
    // reaches the caller.
    if (auto st = shell->start(); !st) return fail(st.error());
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace bx::shell
