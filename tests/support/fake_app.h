// A display-free stand-in for the shell: windows, services and the loop are recorded fakes, so the
// logic above the platform layer can be driven and inspected in unit tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/services.h"
#include "shell/shell.h"

namespace bx::testing {

using namespace bx::shell;

// FakeWindow records each call in public fields that a test reads back. Each changing call goes
// through alive, so once destroyed is set, every later change fails with "window destroyed" and
// leaves the fields as they were.
class FakeWindow : public Window {
public:
    // visible is declared after options, so it is initialised from the already-moved options. A
    // window created with options.visible set reports visible without any show call.
    explicit FakeWindow(WindowOptions o) : options(std::move(o)), visible(options.visible) {}
    const std::string& label() const override { return options.label; }
    Status show() override {
        return alive([&] { visible = true; });
    }
    Status hide() override {
        return alive([&] { visible = false; });
    }
    // focus_count rises on every successful set_focus, repeats included, while focused only
    // records that one happened. No method here clears focused.
    Status set_focus() override {
        return alive([&] {
            focused = true;
            ++focus_count;
        });
    }
    Status unminimize() override {
        return alive([&] { minimized = false; });
    }
    // close only sets close_requested and does not destroy. The window stays listed by FakeApp
    // until destroy is called.
    Status close() override {
        return alive([&] { close_requested = true; });
    }
    // A second destroy fails, since alive sees destroyed already set.
    Status destroy() override {
        return alive([&] { destroyed = true; });
    }
    // After destroy, the three queries fail instead of reporting the last flags. The explicit
    // Result<bool> gives both branches of the conditional one type.
    Result<bool> is_visible() override { return destroyed ? Result<bool>(fail("window destroyed")) : visible; }
    Result<bool> is_focused() override { return destroyed ? Result<bool>(fail("window destroyed")) : focused; }
    Result<bool> is_minimized() override { return destroyed ? Result<bool>(fail("window destroyed")) : minimized; }
    Status set_title(const std::string& t) override {
        return alive([&] { options.title = t; });
    }
    Status set_size(double w, double h) override {
        return alive([&] {
            options.width = w;
            options.height = h;
        });
    }
    Status set_position(double x, double y) override {
        return alive([&] {
            options.x = x;
            options.y = y;
        });
    }
    Status cover_monitor(const MonitorInfo& monitor) override {
        return alive([&] { covered = monitor; });
    }
    Status set_ignore_cursor_events(bool ignore) override {
        return alive([&] { click_through = ignore; });
    }
    // scale_factor is not gated by alive, so it still answers after destroy with whatever scale a
    // test set, 1 unless changed.
    Result<double> scale_factor() override { return scale; }
    Status eval(const std::string& script) override {
        return alive([&] { scripts.push_back(script); });
    }
    Status set_backdrop(std::uint32_t w, std::uint32_t h, SharedBytes rgba) override {
        return alive([&] {
            backdrop_width = w;
            backdrop_height = h;
            backdrop = std::move(rgba);
        });
    }
    Status hold_backdrop_dim(double alpha) override {
        return alive([&] { held_dim = alpha; });
    }
    Status set_close_intercept(bool on) override {
        return alive([&] { close_intercept = on; });
    }

    WindowOptions options;
    // Stays empty until cover_monitor succeeds. Each later call overwrites it.
    std::optional<MonitorInfo> covered;  // the monitor of the last cover_monitor
    bool visible = false, focused = false, minimized = false, destroyed = false;
    bool close_requested = false, click_through = false;
    int focus_count = 0;
    double scale = 1;
    std::vector<std::string> scripts;
    std::uint32_t backdrop_width = 0, backdrop_height = 0;
    SharedBytes backdrop;
    bool close_intercept = false;
    double held_dim = 0;

private:
    // Runs f only while the window is not destroyed. The default Status returned is what every
    // fake here uses for success.
    template <class F>
    Status alive(F&& f) {
        if (destroyed) return fail("window destroyed");
        f();
        return {};
    }
};

// build replaces id, tooltip, menu and both handlers together. With fail_build set it changes
// nothing, so an earlier build's state stays in place.
class FakeTray : public Tray {
public:
    std::optional<bool> host_available() override { return host; }
    std::optional<bool> host;  // unknown unless a test says
    Status build(const std::string& tray_id, const std::string& tip, std::vector<MenuItem> items,
                 MenuEventHandler on_menu_, TrayClickHandler on_click_) override {
        if (fail_build) return fail("tray failed");
        id = tray_id;
        tooltip = tip;
        menu = std::move(items);
        on_menu = std::move(on_menu_);
        on_click = std::move(on_click_);
        return {};
    }
    // Before any successful build, id is empty, so exists answers false for every tray_id, even an
    // empty one.
    bool exists(const std::string& tray_id) override { return !id.empty() && id == tray_id; }
    Status set_visible(bool v) override {
        visible = v;
        return {};
    }
    // Renames the first menu entry whose id matches. Before build the menu is empty, so every item
    // gives "no such item".
    Status set_item_text(const std::string& item, const std::string& text) override {
        for (auto& m : menu)
            if (m.id == item) {
                m.text = text;
                return {};
            }
        return fail("no such item");
    }
    Status set_icon(std::uint32_t w, std::uint32_t h, SharedBytes rgba) override {
        icon_width = w;
        icon_height = h;
        icon = std::move(rgba);
        return {};
    }
    std::uint32_t icon_width = 0, icon_height = 0;
    SharedBytes icon;
    // visible starts true, and set_visible never fails.
    bool fail_build = false, visible = true;
    std::string id, tooltip;
    std::vector<MenuItem> menu;
    // Kept so that a test can call on_menu or on_click itself, as the platform would on a user's
    // click.
    MenuEventHandler on_menu;
    TrayClickHandler on_click;
};

// register_shortcut never checks for duplicates, so registered can hold the same text twice.
// unregister_shortcut removes every copy through std::erase, and is_registered is true while any
// copy remains.
class FakeShortcuts : public ShortcutService {
public:
    ShortcutStatus status() override { return route; }
    ShortcutStatus route{ShortcutRoute::grabbed, {}};  // unless a test says
    // Every non-empty text parses, coming back unchanged in an Accelerator whose first member is
    // 0.
    Result<Accelerator> parse(const std::string& text) override {
        if (text.empty()) return fail("empty shortcut");
        return Accelerator{0, text};
    }
    Status register_shortcut(const std::string& text) override {
        // count is checked before refuse[text], so operator[] never inserts a new entry into
        // refuse.
        if (refuse.count(text)) return fail(refuse[text]);
        registered.push_back(text);
        return {};
    }
    Status unregister_shortcut(const std::string& text) override {
        std::erase(registered, text);
        return {};
    }
    Status unregister_all() override {
        registered.clear();
        return {};
    }
    bool is_registered(const std::string& text) override {
        return std::find(registered.begin(), registered.end(), text) != registered.end();
    }
    std::vector<std::string> registered;
    std::map<std::string, std::string> refuse;  // text -> error
};

// enable and disable count a call before checking for failure, so failed attempts show in
// enable_calls and disable_calls too. A failure leaves enabled unchanged. fail_calls also fails
// is_enabled.
class FakeAutostart : public Autostart {
public:
    Status enable() override {
        ++enable_calls;
        if (fail_calls || fail_switch) return fail("autostart failed");
        enabled = true;
        return {};
    }
    Status disable() override {
        ++disable_calls;
        if (fail_calls || fail_switch) return fail("autostart failed");
        enabled = false;
        return {};
    }
    Result<bool> is_enabled() override {
        if (fail_calls) return fail("autostart failed");
        return enabled;
    }
    bool enabled = false, fail_calls = false;
    bool fail_switch = false;  // only enable and disable fail
    int enable_calls = 0, disable_calls = 0;
};

class FakeClipboard : public Clipboard {
public:
    Status set_image(ClipboardImage offered) override {
        // With error set, nothing is recorded: image, width, height and sets keep their earlier
        // values.
        if (!error.empty()) return fail(error);
        // The size as the PNG's header gives it.
        auto be32 = [&](std::size_t at) {
            const auto& p = *offered.png;
            return p.size() < at + 4 ? 0u
                                     : std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 |
                                           std::uint32_t(p[at + 2]) << 8 | std::uint32_t(p[at + 3]);
        };
        // In a PNG, the IHDR data starts at byte 16 after the signature, length and type, with
        // width there and height at 20. A null png sets both to 0 without calling be32, which
        // would dereference it.
        width = offered.png ? be32(16) : 0;
        height = offered.png ? be32(20) : 0;
        image = std::move(offered);
        ++sets;
        return {};
    }
    // store only counts calls. It never touches the image.
    void store() override { ++stores; }
    std::string error;
    std::uint32_t width = 0, height = 0;
    ClipboardImage image;
    int sets = 0, stores = 0;
};

// Answers each dialog at once with `next_path`, or, while `hold` is set, keeps the answer for the test to
// give later through `answer_next`, as a user who takes their time would.
class FakeDialogs : public Dialogs {
public:
    // Each dialog records a call string, such as "pick_folder:Title:/start", before ask answers or
    // holds it.
    void pick_folder(const std::string& owner, const std::string& title, const std::string& start,
                     PathAnswer answer) override {
        calls.push_back("pick_folder:" + title + ":" + start);
        ask(owner, std::move(answer));
    }
    void open_file(const std::string& owner, const std::string& title, const std::vector<FileFilter>& f,
                   PathAnswer answer) override {
        calls.push_back("open_file:" + title);
        last_filters = f;
        ask(owner, std::move(answer));
    }
    void save_file(const std::string& owner, const std::string& title, const std::string& start,
                   const std::string& name, const std::vector<FileFilter>& f, PathAnswer answer) override {
        calls.push_back("save_file:" + title + ":" + start + ":" + name);
        last_filters = f;
        ask(owner, std::move(answer));
    }
    void message(const std::string& text) override { messages.push_back(text); }
    // Answers each held dialog with no path, oldest first. If an answer opens another dialog while
    // hold is set, that one is queued and answered by the same loop, which ends only when pending
    // is empty.
    void close_all() override {
        ++closed_all;
        while (!pending.empty()) answer_next(std::nullopt);
    }
    Status spawn_detached(const std::vector<std::string>& argv) override {
        if (!spawn_error.empty()) return fail(spawn_error);
        spawned.push_back(argv);
        return {};
    }
    // Answers the oldest dialog still open.
    void answer_next(std::optional<std::string> path) {
        auto answer = std::move(pending.front());
        pending.pop_front();
        answer(std::move(path));
    }
    // Read at the moment each unheld dialog is asked, so a test can change it between dialogs.
    // Empty means the dialog answers with no path.
    std::optional<std::string> next_path;
    bool hold = false;
    std::deque<PathAnswer> pending;
    // owners gets one entry per dialog asked, held or not, in the order asked.
    std::vector<std::string> calls, messages, owners;
    std::vector<FileFilter> last_filters;
    std::vector<std::vector<std::string>> spawned;
    std::string spawn_error;
    int closed_all = 0;

private:
    // Without hold, the answer runs synchronously inside the dialog call itself, before
    // pick_folder, open_file or save_file returns.
    void ask(const std::string& owner, PathAnswer answer) {
        owners.push_back(owner);
        if (hold) pending.push_back(std::move(answer));
        else answer(next_path);
    }
};

// Lists `monitors`; a grab answers with `shot()` at once, or, while `hold` is set, when the test calls
// `answer_grab` (as a desktop that asks the user first would, on a thread of its own).
class FakeMonitors : public Monitors {
public:
    Result<std::vector<MonitorInfo>> list() override {
        if (!error.empty()) return fail(error);
        return monitors;
    }
    // grabs counts held grabs as well. A held grab is queued under m_, so a test thread can answer
    // it through answer_grab. An unheld grab runs done on the caller's thread, with a failure when
    // shot is unset.
    void grab_all(ShotAnswer done) override {
        ++grabs;
        if (hold) {
            std::lock_guard lock(m_);
            pending.push_back(std::move(done));
            return;
        }
        done(shot ? shot() : Result<DesktopShot>(fail("no capture path on this desktop: a test without pixels")));
    }
    // Answers the oldest grab still open with `shot()` or the given failure.
    void answer_grab(std::optional<std::string> failure = std::nullopt) {
        ShotAnswer done;
        {
            std::lock_guard lock(m_);
            done = std::move(pending.front());
            pending.pop_front();
        }
        if (failure) done(fail(*failure));
        else done(shot());
    }
    // Every token is kept in order, and restore_focus never fails.
    Status restore_focus(const FocusToken& token) override {
        restored.push_back(token);
        return {};
    }
    std::optional<std::uint32_t> monitor_under_pointer() override { return pointer_monitor; }

    std::vector<MonitorInfo> monitors;
    std::string error;
    std::function<Result<DesktopShot>()> shot;  // unset: no pixels on this desktop
    bool hold = false;
    std::deque<ShotAnswer> pending;
    int grabs = 0;
    std::vector<FocusToken> restored;
    std::optional<std::uint32_t> pointer_monitor;

private:
    std::mutex m_;
};

// Records notifications; answers each at once as shown, or with `error` as no service would.
class FakeNotifier : public Notifier {
public:
    struct Sent {
        std::string title, text;
        std::function<void()> on_click;
    };
    // on_click is kept in sent so that a test can fire it. A non-empty done is called
    // synchronously after the record is made, with the failure when error is set.
    void notify(const std::string& title, const std::string& text, std::function<void()> on_click,
                std::function<void(Status)> done) override {
        sent.push_back({title, text, std::move(on_click)});
        if (done) done(error.empty() ? Status() : Status(fail(error)));
    }
    std::vector<Sent> sent;
    std::string error;
};

// Runs main-thread tasks at once and worker jobs when `drain()` is called (or at once with `inline_jobs`).
class FakeApp : public App {
public:
    // With window_error set, the call fails before anything is recorded. windows_ is keyed by
    // label, so a second window with the same label replaces the first there, while created lists
    // both.
    Result<WindowPtr> create_window(const WindowOptions& o) override {
        if (!window_error.empty()) return fail(window_error);
        auto w = std::make_shared<FakeWindow>(o);
        windows_[o.label] = w;
        created.push_back(o);
        return WindowPtr(w);
    }
    // Destroyed windows are hidden from get_window and windows. fake_window still returns them, so
    // a test can inspect a window after destroy.
    WindowPtr get_window(const std::string& label) override {
        auto it = windows_.find(label);
        if (it == windows_.end() || it->second->destroyed) return nullptr;
        return it->second;
    }
    std::shared_ptr<FakeWindow> fake_window(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    // Comes back in label order, since windows_ is a std::map.
    std::vector<WindowPtr> windows() override {
        std::vector<WindowPtr> out;
        for (auto& [label, w] : windows_)
            if (!w->destroyed) out.push_back(w);
        return out;
    }
    // The task runs on the calling thread before run_on_main returns, and the call always reports
    // true.
    bool run_on_main(std::function<void()> task) override {
        task();
        return true;
    }
    // With inline_jobs, the job runs on the caller's thread. Otherwise it waits in jobs until
    // drain.
    void spawn(std::function<void()> job) override {
        if (inline_jobs) job();
        else {
            std::lock_guard l(m_);
            jobs.push_back(std::move(job));
        }
    }
    // Timers never run on their own, whatever inline_jobs says. A test must take a job from timers
    // and call it, with the delay only recorded.
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> job) override {
        std::lock_guard l(m_);
        timers.push_back({delay, std::move(job)});
    }
    // Runs queued jobs, including ones they queue, until none is left.
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard l(m_);
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
    // exit_code stays -1 until exit is called. Each call overwrites it, and nothing stops.
    void exit(int code) override { exit_code = code; }
    Status emit(const std::string& event, const Json& payload) override {
        events.push_back({event, payload});
        return {};
    }
    // Picks the first monitor flagged primary, and otherwise the first listed. With monitors {A,
    // B}, where only B is primary, it answers B. It fails only on an empty list and ignores
    // monitors_.error.
    Result<MonitorInfo> primary_monitor() override {
        for (const auto& m : monitors_.monitors)
            if (m.primary) return m;
        if (monitors_.monitors.empty()) return fail("no primary monitor");
        return monitors_.monitors.front();
    }
    Tray& tray() override { return tray_; }
    ShortcutService& shortcuts() override { return shortcuts_; }
    Autostart& autostart() override { return autostart_; }
    Clipboard& clipboard() override { return clipboard_; }
    Dialogs& dialogs() override { return dialogs_; }
    Monitors& monitors() override { return monitors_; }
    Notifier& notifier() override { return notifier_; }
    const std::string& product_name() const override { return product_; }
    const std::string& version() const override { return version_; }
    // contains is checked first, so a missing name answers a null Json without operator[] adding
    // it to plugins.
    Json plugin_settings(const std::string& name) override {
        return plugins.contains(name) ? plugins[name] : Json(nullptr);
    }
    Json plugins = Json::object();

    // Keeps one object per type T. A second manage of the same T replaces the first, and state_ptr
    // then hands out the new one.
    template <class T>
    void manage(std::shared_ptr<T> object) {
        states_[typeid(T)] = std::move(object);
    }

    // The fakes are public so that tests configure and inspect them directly. The service
    // accessors return references to these same members.
    FakeTray tray_;
    FakeShortcuts shortcuts_;
    FakeAutostart autostart_;
    FakeClipboard clipboard_;
    FakeDialogs dialogs_;
    FakeMonitors monitors_;
    FakeNotifier notifier_;
    std::string product_ = "Brevix", version_ = "0.3.1";
    std::string window_error;
    std::vector<WindowOptions> created;
    std::deque<std::function<void()>> jobs;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::pair<std::string, Json>> events;
    int exit_code = -1;
    bool inline_jobs = false;

protected:
    // Returns the stored object's address, or null when that type was never managed. states_ keeps
    // ownership.
    void* state_ptr(std::type_index type) override {
        auto it = states_.find(type);
        return it == states_.end() ? nullptr : it->second.get();
    }

private:
    std::mutex m_;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace bx::testing
