// The desktop's D-Bus services played by tests/support/fake_desktop_bus.py on the test's private session
// bus (run the test under dbus-run-session), and the GLib loop spun until a condition holds.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"

namespace bx::testing {

// Runs the default main context until `done` holds or the deadline passes; says whether it holds.
inline bool spin_until(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Wakes at least every 20 ms, so the deadline is kept while nothing arrives.
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(
            tick, [](gpointer) { return gboolean(G_SOURCE_REMOVE); }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

class FakeDesktop {
public:
    // `services`: "--portal", "--notifications", "--watcher".
    explicit FakeDesktop(std::vector<std::string> services) {
        // Debian's own Python, which has python3-dbus, whatever else comes first on the PATH.
        std::vector<const char*> argv = {"/usr/bin/python3", BX_FAKE_DESKTOP};
        for (const auto& s : services) argv.push_back(s.c_str());
        argv.push_back(nullptr);
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                      nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            error_ = error->message;
            g_error_free(error);
            return;
        }
        // "ready" once every name is owned.
        GIOChannel* channel = g_io_channel_unix_new(out);
        gchar* line = nullptr;
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
        ready_ = line && std::string(line) == "ready\n";
        g_free(line);
        g_io_channel_shutdown(channel, FALSE, nullptr);
        g_io_channel_unref(channel);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    ~FakeDesktop() {
        if (pid_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (bus_) g_object_unref(bus_);
    }
    bool ready() const { return ready_ && bus_; }

    // A method of the fake's control interface; the reply, or null on an error.
    GVariant* control(const char* method, GVariant* args = nullptr) {
        return g_dbus_connection_call_sync(bus_, "org.brevix.FakeDesktop", "/org/brevix/FakeDesktop",
                                           "org.brevix.FakeDesktop", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           5000, nullptr, nullptr);
    }
    void tell(const char* method, GVariant* args = nullptr) {
        if (GVariant* reply = control(method, args)) g_variant_unref(reply);
    }
    Json calls() {
        GVariant* reply = control("Calls");
        if (!reply) return Json::array();
        const gchar* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        Json parsed = Json::parse(text);
        g_variant_unref(reply);
        return parsed;
    }
    // The calls of one method, in order.
    std::vector<Json> calls_of(const std::string& method) {
        std::vector<Json> out;
        for (auto& c : calls())
            if (c["method"] == method) out.push_back(c);
        return out;
    }

private:
    GPid pid_ = 0;
    GDBusConnection* bus_ = nullptr;
    bool ready_ = false;
    std::string error_;
};

}  // namespace bx::testing
