// Registers services, shared state and handlers in order; what it collects (`ShellSpec`) is handed to a
// backend's factory (`make_gtk_shell` in shell/gtk/make_shell.h), which builds the real shell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/app_context.h"
#include "shell/services.h"
#include "shell/shell.h"

namespace bx::shell {

class Shell {
public:
    virtual ~Shell() = default;
    // Runs the main loop until an exit request or the last window is gone; returns the exit code.
    virtual int run() = 0;
};

struct StateEntry {
    std::type_index type;
    std::shared_ptr<void> object;
};

// Everything a shell is built with besides the application context.
struct ShellSpec {
    bool single_instance = false;           // a second start hands over to the running one
    SecondInstanceHandler second_instance;  // ... which is told so
    std::vector<std::string> login_args;    // the start-at-login entry's arguments
    ShortcutHandler shortcut_handler;
    // Told when the desktop answers a shortcut's registration later (main thread).
    std::function<void(App&, const ShortcutStatus&)> shortcut_status_handler;
    std::vector<StateEntry> states;
    CommandHandler command_handler;
    MenuEventHandler menu_handler;
    WindowEventHandler window_handler;
    SetupHook setup;
};

class Builder {
public:
    Builder& single_instance(SecondInstanceHandler handler) {
        spec_.single_instance = true;
        spec_.second_instance = std::move(handler);
        return *this;
    }
    Builder& autostart(std::vector<std::string> login_args) {
        spec_.login_args = std::move(login_args);
        return *this;
    }
    Builder& global_shortcuts(ShortcutHandler handler,
                              std::function<void(App&, const ShortcutStatus&)> on_status_change = {}) {
        spec_.shortcut_handler = std::move(handler);
        spec_.shortcut_status_handler = std::move(on_status_change);
        return *this;
    }
    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        spec_.states.push_back({typeid(T), std::static_pointer_cast<void>(std::move(state))});
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler) {
        spec_.command_handler = std::move(handler);
        return *this;
    }
    Builder& menu_event_handler(MenuEventHandler handler) {
        spec_.menu_handler = std::move(handler);
        return *this;
    }
    Builder& window_event_handler(WindowEventHandler handler) {
        spec_.window_handler = std::move(handler);
        return *this;
    }
    Builder& setup(SetupHook hook) {
        spec_.setup = std::move(hook);
        return *this;
    }

    // What was registered, for the backend's factory.
    ShellSpec spec() && { return std::move(spec_); }

private:
    ShellSpec spec_;
};

}  // namespace bx::shell
