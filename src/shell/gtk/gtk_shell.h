// The real shell over GTK 3 + WebKitGTK 4.1 on X11: one GLib main loop on the main thread, a FIFO queue
// of tasks posted to it, the worker pool, the window registry by label, the shared web context with the
// `brevix` page scheme, and the services built in registration order. On X11 "the last window is
// destroyed" counts only our labelled windows (menus, dialogs and the tray are not counted). An exit
// request closes the open dialogs, answering them as cancelled.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "shell/builder.h"
#include "shell/gtk/factories.h"
#include "shell/gtk/overlay_input_x11.h"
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
    GtkShell(Builder& builder, AppContext context);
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
    Result<Point> cursor_position() override;
    Result<MonitorInfo> primary_monitor() override;
    Tray& tray() override { return *tray_; }
    ShortcutService& shortcuts() override { return *shortcuts_; }
    Autostart& autostart() override { return *autostart_; }
    Clipboard& clipboard() override { return *clipboard_; }
    Dialogs& dialogs() override { return *dialogs_; }
    Monitors& monitors() override { return *monitors_; }
    const std::string& product_name() const override { return context_.product_name; }
    const std::string& version() const override { return context_.version; }
    Json plugin_settings(const std::string& name) override {
        if (Json replaced = test_plugin_settings(name); !replaced.is_null()) return replaced;
        auto it = context_.plugins.find(name);
        return it == context_.plugins.end() ? Json(nullptr) : *it;
    }

    // For the windows and the bridge (main thread).
    // Queues the task even when called on the main thread; false after the loop has ended.
    bool run_on_main_later(std::function<void()> task);
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    const AppContext& context() const { return context_; }
    WebKitWebContext* web_context() const { return web_context_; }
    WebKitSettings* web_settings() const { return web_settings_; }
    WebKitWebView* any_live_view();
    std::shared_ptr<GtkWindowImpl> window_for_view(WebKitWebView* view);
    std::shared_ptr<GtkWindowImpl> window_impl(const std::string& label);
    void window_destroyed(GtkWindowImpl* window);
    void window_event(const std::string& label, WindowEvent event);
    void dispatch_command(Invocation&& call, Responder respond);
    OverlayInput& overlay_input() { return overlay_input_; }

protected:
    void* state_ptr(std::type_index type) override;

private:
    bool post(std::function<void()> task);
    static int drain_cb(void* self);
    static int check_last_window_cb(void* self);
    static void event_cb(GdkEvent* event, void* self);
    void end_of_loop();
    Status init_web_context();

    AppContext context_;
    SecondInstanceHandler second_instance_;
    bool single_instance_enabled_;
    std::vector<std::string> login_args_;
    ShortcutHandler shortcut_handler_;
    std::vector<Builder::StateEntry> states_;
    CommandHandler command_handler_;
    MenuEventHandler menu_handler_;
    WindowEventHandler window_handler_;
    SetupHook setup_;

    std::thread::id main_thread_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool queue_scheduled_ = false;
    unsigned drain_source_ = 0;  // GLib source ids, 0 when none: removed when the shell goes
    bool loop_ended_ = false;

    Workers workers_;

    std::mutex windows_mutex_;
    std::vector<std::shared_ptr<GtkWindowImpl>> windows_;  // creation order
    bool last_window_check_pending_ = false;
    OverlayInput overlay_input_;
    unsigned last_window_source_ = 0;
    unsigned setup_source_ = 0;

    WebKitWebContext* web_context_ = nullptr;
    WebKitSettings* web_settings_ = nullptr;

    std::unique_ptr<InstanceGuard> guard_;
    std::unique_ptr<Autostart> autostart_;
    std::unique_ptr<X11ShortcutService> shortcuts_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Monitors> monitors_;
    std::unique_ptr<TestHooks> test_hooks_;
};

}  // namespace bx::shell
