// Registers services, shared state and handlers in order, then builds the real shell over GTK/WebKitGTK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/shell.h"

namespace bx::shell {

class Shell {
public:
    virtual ~Shell() = default;
    // Runs the main loop until an exit request or the last window is gone; returns the exit code.
    virtual int run() = 0;
};

class Builder {
public:
    Builder& single_instance(SecondInstanceHandler handler);
    Builder& autostart(std::vector<std::string> login_args);
    Builder& updater();
    Builder& global_shortcuts(ShortcutHandler handler);
    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        states_.push_back({typeid(T), std::static_pointer_cast<void>(std::move(state))});
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& menu_event_handler(MenuEventHandler handler);
    Builder& window_event_handler(WindowEventHandler handler);
    Builder& setup(SetupHook hook);

    // Builds the shell: the loop and the services. A second start hands over to the running instance
    // and ends the process with code 0 here.
    Result<std::unique_ptr<Shell>> build(AppContext context);

    struct StateEntry {
        std::type_index type;
        std::shared_ptr<void> object;
    };

private:
    friend class GtkShell;
    SecondInstanceHandler second_instance_;
    bool single_instance_enabled_ = false;
    std::vector<std::string> login_args_;
    bool autostart_enabled_ = false;
    bool updater_enabled_ = false;
    ShortcutHandler shortcut_handler_;
    std::vector<StateEntry> states_;
    CommandHandler command_handler_;
    MenuEventHandler menu_handler_;
    WindowEventHandler window_handler_;
    SetupHook setup_;
};

}  // namespace bx::shell
