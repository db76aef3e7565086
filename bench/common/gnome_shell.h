// GNOME Shell's own screenshot calls for the benchmarks. GNOME lets only its own tools make them, so the
// caller first takes the name of GNOME's screenshot tool on the session bus.
#pragma once

#include <gio/gio.h>

#include <string>

#include "common/bench_common.h"

namespace bench {

// The session bus, with org.gnome.Screenshot ours.
inline GDBusConnection* gnome_screenshot_caller() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) die("no session bus");
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.gnome.Screenshot", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) die("cannot own org.gnome.Screenshot");
    g_variant_unref(r);
    return bus;
}

// org.gnome.Shell.Screenshot's METHOD (Screenshot, ScreenshotArea, …) with ARGS, ended at any failure.
inline void gnome_shell_screenshot(GDBusConnection* bus, const char* method, GVariant* args) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                              "org.gnome.Shell.Screenshot", method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
    if (!r) die(std::string("GNOME Shell's ") + method + " failed: " + err->message);
    g_variant_unref(r);
}

// The whole desktop as a PNG at FILE.
inline void gnome_shell_screenshot(GDBusConnection* bus, const std::string& file) {
    gnome_shell_screenshot(bus, "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, file.c_str()));
}

}  // namespace bench
