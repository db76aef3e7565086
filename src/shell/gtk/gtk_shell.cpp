#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/command_line.h"
#include "base/pixel_image.h"
#include "shell/gtk/bridge_gtk.h"
#include "shell/gtk/make_shell.h"
#include "shell/gtk/notifier_dbus.h"
#include "shell/gtk/pages.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/test_hooks.h"
#include "shell/gtk/window_gtk.h"

namespace bx::shell {

namespace {
constexpr const char* setup_failed_text = "error while running the start-up routine";
constexpr const char* default_identifier = "com.brevix.desktop";

void set_default_icon(const std::vector<std::uint8_t>& png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

void scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    handle_scheme_request(*static_cast<GtkShell*>(self), request);
}

// WebKit's processes inherit this environment. Their glibc would raise its mmap threshold to the first
// large block freed (up to 32 MiB) and keep later canvases and image bands in the heap, where freed ones
// stay: the web process held some 40 MB more with a 4K image open in the editor. The same threshold as the
// program's own. Those mappings also ask for transparent huge pages: a canvas is filled a page fault per
// 4 KiB otherwise, which cost the editor's 7680×4320 picture about a second (putting the bands in and
// drawing them); the canvases are written whole, so the larger pages hold nothing more. A value the user
// set stands.
void fix_web_process_malloc() {
    const char* set = std::getenv("GLIBC_TUNABLES");
    std::string tunables = set ? set : "";
    const std::pair<std::string_view, std::string> ours[] = {
        {"glibc.malloc.mmap_threshold=", std::to_string(own_mapping_threshold)},
        {"glibc.malloc.hugetlb=", "1"},
    };
    for (const auto& [tunable, value] : ours) {
        if (tunables.find(tunable) != std::string::npos) continue;
        if (!tunables.empty()) tunables += ':';
        tunables += std::string(tunable) + value;
    }
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}
}  // namespace

GtkShell::GtkShell(ShellSpec spec, AppContext context, std::unique_ptr<DisplayPlatform> platform)
    : context_(std::move(context)), spec_(std::move(spec)), platform_(std::move(platform)) {
    if (context_.identifier.empty()) context_.identifier = default_identifier;
    if (context_.product_name.empty()) context_.product_name = "Brevix";
    if (context_.short_name.empty()) context_.short_name = "brevix";
}

// Its GTK objects go with the process; only the loop's callbacks into it must not outlive it.
GtkShell::~GtkShell() {
    for (guint id : {setup_source_, last_window_source_})
        if (id) g_source_remove(id);
}

bool hand_over_to_running_instance(const std::string& identifier) {
    return single_instance::hand_over_if_listening(identifier.empty() ? default_identifier : identifier,
                                                   process_arguments(),
                                                   working_folder()) == single_instance::HandOver::taken;
}

Result<std::unique_ptr<Shell>> make_gtk_shell(ShellSpec spec, AppContext context) {
    auto kind = choose_display_platform(session_env());
    if (!kind) return fail(kind.error());
    std::string app_id = context.identifier;
    if (app_id.ends_with(".desktop")) app_id.resize(app_id.size() - std::string_view(".desktop").size());
    auto platform = make_display_platform(*kind, app_id);
    if (!platform) return fail(platform.error());
    auto shell = std::make_unique<GtkShell>(std::move(spec), std::move(context), std::move(*platform));
    if (auto st = shell->start(); !st) return fail(st.error());
    return std::unique_ptr<Shell>(std::move(shell));
}

Status GtkShell::start() {
    main_.bind_here();

    // A second start normally hands over first thing in main (hand_over_to_running_instance); one that
    // raced the running instance's start, which held the lock but did not listen yet, does it here, still
    // before anything touches the display.
    if (spec_.single_instance) {
        auto guard =
            acquire_single_instance(context_.identifier, process_arguments(), working_folder(),
                                    [this](std::vector<std::string> args, std::string cwd) {
                                        if (!spec_.second_instance) return;
                                        auto call = [this, args = std::move(args), cwd = std::move(cwd)]() mutable {
                                            spec_.second_instance(*this, std::move(args), std::move(cwd));
                                        };
                                        run_on_main(std::move(call));
                                    });
        if (!guard) return fail(guard.error());
        if (!*guard) {
            std::fflush(stdout);
            std::exit(0);
        }
        guard_ = std::move(*guard);
    }

    platform_->before_gtk_init();
    if (!gtk_init_check(nullptr, nullptr)) return fail(platform_->no_display_text());
    loop_ = g_main_loop_new(nullptr, FALSE);
    gdk_event_handler_set(event_cb, this, nullptr);
    if (auto st = init_web_context(); !st) return st;
    set_default_icon(context_.icon_png);

    // Named like the installed launcher; earlier versions named the entry after the identifier.
    autostart_ = make_autostart({.desktop_name = context_.short_name,
                                 .product_name = context_.product_name,
                                 .former_desktop_name = context_.identifier,
                                 .args = spec_.login_args});
    shortcuts_ = platform_->make_shortcuts(*this, main_, spec_.shortcut_handler, [this](const ShortcutStatus& status) {
        if (spec_.shortcut_status_handler) spec_.shortcut_status_handler(*this, status);
    });
    tray_ = make_tray(*this, platform_->legacy_tray());
    clipboard_ = make_clipboard(main_);
    dialogs_ = make_dialogs(*this, [this](const std::string& label) -> GtkWindow* {
        auto window = window_impl(label);
        if (!window || !window->web_view()) return nullptr;
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(window->web_view()));
        return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    });
    monitors_ = platform_->make_monitors(*this, main_);
    notifier_ = make_dbus_notifier(context_.product_name, context_.identifier);
    if (!autostart_ || !shortcuts_ || !tray_ || !clipboard_ || !dialogs_ || !monitors_)
        return fail("a desktop service could not be set up");

    auto hooks = start_test_hooks(*this);
    if (!hooks) return fail(hooks.error());
    test_hooks_ = std::move(*hooks);
    return {};
}

Status GtkShell::init_web_context() {
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), context_.product_name.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), context_.product_name.c_str(), nullptr);
    // A persistent data manager keeps the pages' local storage across runs.
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(data_dir);
    g_free(cache_dir);
    fix_web_process_malloc();
    // Nothing to switch off for root or Xvfb: this API leaves the bubblewrap sandbox off, and without GL
    // WebKit renders in software on its own (checked as root under Xvfb with no D-Bus session).
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context_, "brevix", scheme_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                          "brevix");
    web_settings_ = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(web_settings_, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings_, FALSE);
    if (test_page_console_wanted()) webkit_settings_set_enable_write_console_messages_to_stdout(web_settings_, TRUE);
    return {};
}

int GtkShell::run() {
    if (spec_.setup) {
        // First thing the loop does, before any other source can deliver an event.
        setup_source_ = g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkShell*>(self);
                shell->setup_source_ = 0;
                auto hook = std::move(shell->spec_.setup);
                if (auto st = hook(*shell); !st) {
                    std::fprintf(stderr, "%s: %s\n", setup_failed_text, st.error().c_str());
                    std::fflush(stderr);
                    shell->exit(101);
                }
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    if (!exit_requested_) {
        loop_running_ = true;
        g_main_loop_run(loop_);
        loop_running_ = false;
    }
    // Dialogs left open (an exit that came from another thread) go with the loop.
    if (dialogs_) dialogs_->close_all();
    main_.end();
    // Our clipboard image outlives us only if a clipboard manager takes it now.
    if (clipboard_) clipboard_->store();
    return exit_code_;
}

void GtkShell::exit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    if (!loop_) return;
    // Closing the dialogs also ends a nested loop that one of them may run (the chooser's question
    // whether to replace a file), which would otherwise hold up the exit.
    if (dialogs_) (void)run_on_main([this] { dialogs_->close_all(); });
    g_main_loop_quit(loop_);
    // Also from inside the loop, in case the request raced the loop's start.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
}

// Every event passes here on its way to GTK.
void GtkShell::event_cb(GdkEvent* event, void* self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->shortcuts_ && shell->shortcuts_->take_key_event(event)) return;
    if (shell->platform_->see_event_first(event)) return;
    gtk_main_do_event(event);
    shell->platform_->event_done();
}

bool GtkShell::run_on_main(std::function<void()> task) { return main_.run(std::move(task)); }

void GtkShell::spawn(std::function<void()> job) { workers_.spawn(std::move(job)); }

void GtkShell::spawn_after(std::chrono::milliseconds delay, std::function<void()> job) {
    workers_.spawn_after(delay, std::move(job));
}

// --------------------------------------------------------------------------------------------- windows

Result<WindowPtr> GtkShell::create_window(const WindowOptions& options) {
    if (options.label.empty()) return fail("a window needs a label");
    return main_.call([&]() -> Result<WindowPtr> {
        if (get_window(options.label)) return fail("a window labelled \"" + options.label + "\" already exists");
        auto made = GtkWindowImpl::create(*this, options);
        if (!made) return fail(made.error());
        {
            std::lock_guard lock(windows_mutex_);
            windows_.push_back(*made);
        }
        return WindowPtr(*made);
    });
}

std::shared_ptr<GtkWindowImpl> GtkShell::window_impl(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
        if (w->label() == label && !w->destroyed()) return w;
    return nullptr;
}

WindowPtr GtkShell::get_window(const std::string& label) { return window_impl(label); }

std::vector<WindowPtr> GtkShell::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<WindowPtr> out;
    for (auto& w : windows_)
        if (!w->destroyed()) out.push_back(w);
    return out;
}

WebKitWebView* GtkShell::any_live_view() {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
        if (!w->destroyed() && w->web_view()) return w->web_view();
    for (auto& w : windows_)
        if (w->web_view()) return w->web_view();
    return nullptr;
}

std::shared_ptr<GtkWindowImpl> GtkShell::window_for_view(WebKitWebView* view) {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
        if (w->web_view() == view && !w->destroyed()) return w;
    return nullptr;
}

void GtkShell::window_destroyed(GtkWindowImpl* window) {
    {
        std::lock_guard lock(windows_mutex_);
        std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
    }
    window_event(window->label(), WindowEvent::destroyed);
    // Judged once pending work has run, so a window destroyed and rebuilt in one step never ends the loop.
    if (!last_window_check_pending_) {
        last_window_check_pending_ = true;
        last_window_source_ = g_idle_add_full(G_PRIORITY_LOW, check_last_window_cb, this, nullptr);
    }
}

int GtkShell::check_last_window_cb(void* self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->last_window_check_pending_ = false;
    shell->last_window_source_ = 0;
    bool none;
    {
        std::lock_guard lock(shell->windows_mutex_);
        none = shell->windows_.empty();
    }
    if (none && shell->loop_running_) shell->exit(0);
    return G_SOURCE_REMOVE;
}

void GtkShell::window_event(const std::string& label, WindowEvent event) {
    if (spec_.window_handler) spec_.window_handler(*this, label, event);
}

// -------------------------------------------------------------------------------------------- commands

void GtkShell::dispatch_command(Invocation&& call, Responder respond) {
    const std::string name = call.command;
    bool handled = false;
    if (name.starts_with("plugin:")) handled = handle_builtin(*this, context_, call, respond);
    else if (spec_.command_handler) handled = spec_.command_handler(*this, std::move(call), respond);
    if (!handled) respond(Reply::fail("command " + name + " not found"));
}

Status GtkShell::emit(const std::string& event, const Json& payload) {
    if (!run_on_main([this, script = page_event_script(event, payload)] {
            std::vector<std::shared_ptr<GtkWindowImpl>> live;
            {
                std::lock_guard lock(windows_mutex_);
                for (auto& w : windows_)
                    if (!w->destroyed()) live.push_back(w);
            }
            for (auto& w : live) w->eval_now(script);
        }))
        return fail("the event loop has ended");
    return {};
}

// ------------------------------------------------------------------------------------------- monitors

Result<MonitorInfo> GtkShell::primary_monitor() {
    auto listed = monitors_->list();
    if (!listed) return fail(listed.error());
    for (const auto& m : *listed)
        if (m.primary) return m;
    if (listed->empty()) return fail("no primary monitor");
    return listed->front();
}

void* GtkShell::state_ptr(std::type_index type) {
    for (auto& entry : spec_.states)
        if (entry.type == type) return entry.object.get();
    return nullptr;
}

}  // namespace bx::shell
