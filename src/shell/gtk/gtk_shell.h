// The real shell over GTK 3 + WebKitGTK 4.1, the same on every display platform: one GLib main loop on the
// main thread with the hand-off to it (main_thread.h), the worker pool, the window registry by label, the
// shared web context with the `brevix` page scheme, and the services built in registration order, those
// that differ by platform from the `DisplayPlatform` chosen at start. "The last window is destroyed"
// counts only our labelled windows (menus, dialogs and the tray are not counted). An exit request closes
// the open dialogs, answering them as cancelled.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "shell/builder.h"
#include "shell/gtk/display_platform.h"
#include "shell/gtk/factories.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/test_hooks.h"
#include "shell/gtk/workers.h"
#include "shell/services.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitSettings WebKitSettings;

namespace bx::shell {

class GtkWindowImpl;
class TestHooks;

class GtkShell final : public Shell, public App {
public:
    GtkShell(ShellSpec spec, AppContext context, std::unique_ptr<DisplayPlatform> platform);
    ~GtkShell() override;

    // Builds the loop and the services; a second start ends the process with code 0 here.
    Status start();
    int run() override;

    // App
    Result<WindowPtr> create_window(const WindowOptions& options) override;
    WindowPtr get_window(const std::string& label) override;
    std::vector<WindowPtr> windows() override;
    bool run_on_main(std::function<void()> task) override;
    void spawn(std::function<void()> job) override;
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> job) override;
    void exit(int code) override;
    Status emit(const std::string& event, const Json& payload) override;
    Result<MonitorInfo> primary_monitor() override;
    Tray& tray() override { return *tray_; }
    ShortcutService& shortcuts() override { return *shortcuts_; }
    Autostart& autostart() override { return *autostart_; }
    Clipboard& clipboard() override { return *clipboard_; }
    Dialogs& dialogs() override { return *dialogs_; }
    Monitors& monitors() override { return *monitors_; }
    Notifier& notifier() override { return *notifier_; }
    const std::string& product_name() const override { return context_.product_name; }
    const std::string& version() const override { return context_.version; }
    Json plugin_settings(const std::string& name) override {
        if (Json replaced = test_plugin_settings(name); !replaced.is_null()) return replaced;
        auto it = context_.plugins.find(name);
        return it == context_.plugins.end() ? Json(nullptr) : *it;
    }

    // For the windows and the bridge.
    MainThread& main() { return main_; }
    DisplayPlatform& platform() { return *platform_; }
    const AppContext& context() const { return context_; }
    WebKitWebContext* web_context() const { return web_context_; }
    WebKitSettings* web_settings() const { return web_settings_; }
    WebKitWebView* any_live_view();
    std::shared_ptr<GtkWindowImpl> window_for_view(WebKitWebView* view);
    std::shared_ptr<GtkWindowImpl> window_impl(const std::string& label);
    void window_destroyed(GtkWindowImpl* window);
    void window_event(const std::string& label, WindowEvent event);
    void dispatch_command(Invocation&& call, Responder respond);

protected:
    void* state_ptr(std::type_index type) override;

private:
    static int check_last_window_cb(void* self);
    static void event_cb(GdkEvent* event, void* self);
    Status init_web_context();

    AppContext context_;
    ShellSpec spec_;
    std::unique_ptr<DisplayPlatform> platform_;  // outlives the services it made

    MainThread main_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};

    Workers workers_;

    std::mutex windows_mutex_;
    std::vector<std::shared_ptr<GtkWindowImpl>> windows_;  // creation order
    bool last_window_check_pending_ = false;
    unsigned last_window_source_ = 0;  // GLib source ids, 0 when none: removed when the shell goes
    unsigned setup_source_ = 0;

    WebKitWebContext* web_context_ = nullptr;
    WebKitSettings* web_settings_ = nullptr;

    std::unique_ptr<InstanceGuard> guard_;
    std::unique_ptr<Autostart> autostart_;
    std::unique_ptr<PlatformShortcuts> shortcuts_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Monitors> monitors_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<TestHooks> test_hooks_;
};

}  // namespace bx::shell
