// Program entry: hands a second start over to the running instance first of all; else learns whether this
// is a first run and what the command line asks (a start by the login entry, a capture), registers the
// services and handlers in their order, builds the application configuration on a thread with a large
// stack, builds the shell and hands the main thread to its loop.
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "base/command_line.h"
#include "base/pixel_image.h"
#include "base/settings.h"
#include "capture/capture.h"
#include "editor/editor.h"
#include "main/app_context.h"
#include "main/events.h"
#include "main/handlers.h"
#include "main/router.h"
#include "main/start_flags.h"
#include "main/tray_menu.h"
#include "shell/builder.h"
#include "shell/gtk/make_shell.h"
#include "updates/updater.h"

namespace bx {

namespace {

constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

Result<shell::AppContext> app_context_thread(shell::PageTable pages) { return build_app_context(std::move(pages)); }

struct ConfigJob {
    shell::PageTable pages;
    std::optional<Result<shell::AppContext>> result;
};

void* config_thread_main(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    job->result.emplace(app_context_thread(std::move(job->pages)));
    return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

shell::AppContext build_context_on_big_stack() {
    ConfigJob job{make_page_table(), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, config_stack_size);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, config_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok())
        fatal("the generated application configuration failed during its creation" +
              (job.result ? ": " + job.result->error() : std::string()));
    return std::move(*job.result).value();
}

}  // namespace

[[noreturn]] void app_main() {
    // A second start hands its command line to the running instance before anything else: a desktop's key
    // runs `brevix --capture`, and the capture waits for this. Only when none answers does the full start
    // follow, which acquires the instance (or hands over to one that was starting at the same time).
    if (shell::hand_over_to_running_instance(std::string(gen::config_tables().identifier))) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Image-sized buffers (a screen, an image band, an encoding) get mappings of their own, handed back when
    // freed. glibc's moving threshold would rise to the size of the first one freed (up to 32 MiB) and
    // keep later ones in the heap for good: a 4K screen's worth after every capture.
    mallopt(M_MMAP_THRESHOLD, int(own_mapping_threshold));
    // Only read here: a second start hands over to the running one and must not move the file aside.
    LoadedSettings loaded = load_settings_file();
    Settings settings = std::move(loaded.settings);
    std::optional<std::string> unreadable = std::move(loaded.unreadable);
    const bool first_run = !settings.first_run_done;

    const StartFlags flags = start_flags(process_arguments());

    shell::Builder builder;
    builder.single_instance(single_instance_handler);
    builder.autostart({autostart_argument});
    builder.global_shortcuts(shortcut_handler, shortcut_status_changed);

    auto state = std::make_shared<AppState>();
    state->settings = std::move(settings);
    builder.manage(state);
    auto capture = std::make_shared<CaptureState>();
    builder.manage(capture);
    builder.manage(std::make_shared<EditorSessions>());
    // The update window waits while a capture is under way.
    builder.manage(
        std::make_shared<Updates>(std::make_unique<FacilityBackend>(), [capture] { return capture->under_way(); }));
    builder.manage(std::make_shared<TrayMenuState>());
    auto commands = std::make_shared<CommandTable>(program_command_table());
    add_build_parts(builder, *commands);
    builder.manage(commands);

    builder.invoke_handler(invoke_router);
    builder.menu_event_handler(menu_event_handler);
    builder.window_event_handler(window_event_handler);
    builder.setup(
        [first_run, flags, unreadable](shell::App& app) { return app_setup(app, first_run, flags, unreadable); });

    shell::AppContext context = build_context_on_big_stack();

    auto built = shell::make_gtk_shell(std::move(builder).spec(), std::move(context));
    if (!built) fatal("error while building Brevix: " + built.error());
    const int code = (*built)->run();
    std::fflush(nullptr);
    // Workers may still be inside a job: leave without running static destructors under them.
    std::_Exit(code);
}

}  // namespace bx

int main() { bx::app_main(); }
