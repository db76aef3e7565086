// The tests' hands and eyes in a Wayland session (started by tests/support/with-sway.sh or with-gnome.sh).
//   wayland_tool outputs
//       One line per output: "NAME X Y W H MODE_W MODE_H SCALE" (its place in the layout in logical
//       coordinates, its mode in physical pixels, its scale).
//   wayland_tool input
//       Plays input read from standard input, one command a line, each answered with "ok" or "error TEXT":
//         move X Y          the pointer to the layout point X, Y
//         press BUTTON      BUTTON (left, right or middle) down; release BUTTON lets it go
//         keydown KEY       KEY down ("Escape", "Control", "grave", "Backquote", "KeyA", …); keyup KEY
//         key KEY+KEY…      each key down in turn, then up in the reverse order ("Control+grave")
//       Through the wlroots virtual pointer and virtual keyboard where the compositor offers them (sway),
//       KWin's fake input where that is offered, else through one remote desktop session of GNOME's
//       compositor, kept for the whole run: a fresh one's first key gets lost, and pointer positions need
//       its screen cast streams (so PipeWire must run).
//   wayland_tool portal-screenshot FILE
//       The whole layout through the Screenshot portal, without a dialog (the permission must be granted
//       already), written to FILE ("-": standard output) as the portal's PNG, whose file is then removed.
#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "keymap.h"
#include "wayland_client.h"

namespace {

using bx::wayland::Client;
using bx::wayland::Keymap;
using bx::wayland::now_ms;
using bx::wayland::Output;

// Plays pointer and key events; each call answers an error text, empty when it went through.
class Injector {
public:
    virtual ~Injector() = default;
    virtual std::string move(double x, double y) = 0;
    virtual std::string button(std::uint32_t code, bool down) = 0;
    virtual std::string key(std::uint32_t code, bool down) = 0;
};

// Input through a Wayland protocol of the compositor's.
class ProtocolInjector : public Injector {
protected:
    explicit ProtocolInjector(Client& c) : c_(c) {}
    // Answers once the compositor has handled everything sent so far.
    std::string sync() { return wl_display_roundtrip(c_.display) < 0 ? "the compositor went away" : ""; }

    Client& c_;
};

// The wlroots virtual devices: they stay for the whole run, so the seat keeps its pointer and keyboard
// and clients do not lose the first events to a capability that just appeared.
class WlrInjector : public ProtocolInjector {
public:
    WlrInjector(Client& c, Keymap& keymap) : ProtocolInjector(c), keymap_(keymap) {
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.pointer_manager, c.seat);
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.keyboard_manager, c.seat);
        const std::string text = keymap.text();
        const int fd = memfd_create("bx-keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text.c_str(), text.size() + 1) == ssize_t(text.size() + 1))
            zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           std::uint32_t(text.size() + 1));
        if (fd >= 0) close(fd);
        wl_display_roundtrip(c.display);
    }
    ~WlrInjector() override {
        zwlr_virtual_pointer_v1_destroy(pointer_);
        zwp_virtual_keyboard_v1_destroy(keyboard_);
    }

    std::string move(double x, double y) override {
        if (!c_.output_at(x, y)) return "no output at that point";
        // The absolute position is a fraction of the layout's box; a 1/512 pixel nudge keeps the rounding
        // of that fraction from landing left of or above the point (on the output before it, at an edge).
        constexpr double fine = 512;
        const auto box = c_.layout_box();
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), std::uint32_t((x - box.x) * fine + 1),
                                                std::uint32_t((y - box.y) * fine + 1), std::uint32_t(box.w * fine),
                                                std::uint32_t(box.h * fine));
        zwlr_virtual_pointer_v1_frame(pointer_);
        return sync();
    }

    std::string button(std::uint32_t code, bool down) override {
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), code,
                                       down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        return sync();
    }

    std::string key(std::uint32_t code, bool down) override {
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        const auto m = keymap_.update(code, down);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
        return sync();
    }

private:
    Keymap& keymap_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

// KWin's fake input (offered to every client when KWIN_WAYLAND_NO_PERMISSION_CHECKS is set): positions
// are in the compositor's global coordinates.
class KwinInjector : public ProtocolInjector {
public:
    explicit KwinInjector(Client& c) : ProtocolInjector(c) {
        org_kde_kwin_fake_input_authenticate(c.fake_input, "Brevix tests", "the tests play input");
    }

    std::string move(double x, double y) override {
        if (!c_.output_at(x, y)) return "no output at that point";
        org_kde_kwin_fake_input_pointer_motion_absolute(c_.fake_input, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
        return sync();
    }
    std::string button(std::uint32_t code, bool down) override {
        org_kde_kwin_fake_input_button(c_.fake_input, code,
                                       down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        return sync();
    }
    std::string key(std::uint32_t code, bool down) override {
        org_kde_kwin_fake_input_keyboard_key(c_.fake_input, code,
                                             down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        return sync();
    }
};

// A D-Bus error as text, freeing it.
std::string take_error(GError* e) {
    std::string text = e ? e->message : "failed";
    if (e) g_error_free(e);
    return text;
}

// GNOME's compositor: one remote desktop session with a screen cast stream per monitor, which absolute
// pointer positions are given in (in the monitor's physical pixels).
class MutterInjector : public Injector {
public:
    explicit MutterInjector(Client& c) : c_(c) {}
    ~MutterInjector() override {
        if (bus_) g_object_unref(bus_);
    }

    std::string start() {
        GError* e = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        if (!bus_) return take_error(e);
        std::string err;
        GVariant* r = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)", err);
        if (!r) return err;
        session_ = string_of(r);
        r = call("org.gnome.Mutter.RemoteDesktop", session_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)", err);
        if (!r) return err;
        GVariant* id = nullptr;
        g_variant_get(r, "(v)", &id);
        g_variant_unref(r);
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "remote-desktop-session-id", id);
        g_variant_unref(id);
        r = call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                 "CreateSession", g_variant_new("(a{sv})", &props), "(o)", err);
        if (!r) return err;
        const std::string cast = string_of(r);
        for (const auto& o : c_.outputs) {
            GVariantBuilder none;
            g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
            r = call("org.gnome.Mutter.ScreenCast", cast.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                     "RecordMonitor", g_variant_new("(sa{sv})", o->name.c_str(), &none), "(o)", err);
            if (!r) return "no stream of " + o->name + ": " + err;
            streams_[o.get()] = string_of(r);
        }
        if (!session_call("Start", nullptr, err)) return err;
        // A fresh virtual keyboard drops its first key: spend it on one that does nothing alone.
        if (!key(KEY_LEFTSHIFT, true).empty() || !key(KEY_LEFTSHIFT, false).empty())
            return "the keyboard does not answer";
        return "";
    }

    // GNOME Shell's pointer barriers (beside the top bar, at the edges between monitors) hold a pointer
    // that crosses them near the top, or leaves a monitor's edge there, as they would hold a mouse. A
    // jump to another monitor, or away from an edge, therefore goes by the middles of the monitors, unless
    // a button is held: a drag takes the direct way, as a hand would.
    std::string move(double x, double y) override {
        const Output* to = c_.output_at(x, y);
        if (!to) return "no output at that point";
        const Output* from = c_.output_at(x_, y_);
        const bool on_edge = from && (x_ == from->logical.x || y_ == from->logical.y);
        if (held_ == 0 && from && (from != to || on_edge)) {
            for (const Output* o : {from, to})
                if (auto err = move_to(*o, o->logical.x + o->logical.w / 2, o->logical.y + o->logical.h / 2);
                    !err.empty())
                    return err;
        }
        return move_to(*to, x, y);
    }

    std::string button(std::uint32_t code, bool down) override {
        std::string err;
        if (session_call("NotifyPointerButton", g_variant_new("(ib)", std::int32_t(code), down), err))
            held_ += down ? 1 : -1;
        return err;
    }

    std::string key(std::uint32_t code, bool down) override {
        std::string err;
        session_call("NotifyKeyboardKeycode", g_variant_new("(ub)", code, down), err);
        return err;
    }

private:
    std::string move_to(const Output& o, double x, double y) {
        const auto& r = o.logical;
        std::string err;
        if (!session_call(
                "NotifyPointerMotionAbsolute",
                g_variant_new("(sdd)", streams_[&o].c_str(), (x - r.x) * o.mode_w / r.w, (y - r.y) * o.mode_h / r.h),
                err))
            return err;
        x_ = x;
        y_ = y;
        return "";
    }

    GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                   const char* reply, std::string& err) {
        GError* e = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
        if (!r) err = method + std::string(": ") + take_error(e);
        return r;
    }
    bool session_call(const char* method, GVariant* args, std::string& err) {
        GVariant* r = call("org.gnome.Mutter.RemoteDesktop", session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                           method, args, nullptr, err);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    // The object path a reply holds, freeing the reply.
    static std::string string_of(GVariant* r) {
        const gchar* s = nullptr;
        g_variant_get(r, "(&o)", &s);
        std::string out = s;
        g_variant_unref(r);
        return out;
    }

    Client& c_;
    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::map<const Output*, std::string> streams_;
    // Where the pointer was sent last; where it starts is not known, so the first move goes directly.
    double x_ = -1, y_ = -1;
    int held_ = 0;
};

std::optional<std::uint32_t> button_code(const std::string& name) {
    if (name == "left") return BTN_LEFT;
    if (name == "right") return BTN_RIGHT;
    if (name == "middle") return BTN_MIDDLE;
    return std::nullopt;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

// One command line of `input`; answers its error, empty when done.
std::string play(Injector& in, const Keymap& keymap, const std::string& line) {
    std::istringstream words(line);
    std::string op, arg;
    words >> op;
    if (op == "move") {
        double x = 0, y = 0;
        if (!(words >> x >> y)) return "move needs X Y";
        return in.move(x, y);
    }
    words >> arg;
    if (op == "press" || op == "release") {
        const auto code = button_code(arg);
        return code ? in.button(*code, op == "press") : "no button " + arg;
    }
    if (op == "keydown" || op == "keyup" || op == "key") {
        std::vector<std::uint32_t> codes;
        for (const auto& name : split(arg, '+')) {
            const auto code = keymap.code(name);
            if (!code) return "no key " + name;
            codes.push_back(*code);
        }
        if (codes.empty()) return "no key named";
        if (op != "key" && codes.size() != 1) return op + " takes one key";
        if (op != "keyup")
            for (auto code : codes)
                if (auto err = in.key(code, true); !err.empty()) return err;
        if (op != "keydown")
            for (auto it = codes.rbegin(); it != codes.rend(); ++it)
                if (auto err = in.key(*it, false); !err.empty()) return err;
        return "";
    }
    return "unknown command " + op;
}

int input() {
    Client client;
    if (!client.connect()) return 2;
    Keymap keymap;
    if (!keymap.ok()) {
        std::fprintf(stderr, "no keymap\n");
        return 2;
    }
    std::unique_ptr<Injector> injector;
    if (client.pointer_manager && client.keyboard_manager && client.seat) {
        injector = std::make_unique<WlrInjector>(client, keymap);
    } else if (client.fake_input) {
        injector = std::make_unique<KwinInjector>(client);
    } else {
        auto mutter = std::make_unique<MutterInjector>(client);
        if (auto err = mutter->start(); !err.empty()) {
            std::fprintf(stderr, "no way to play input: %s\n", err.c_str());
            return 2;
        }
        injector = std::move(mutter);
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.empty()) continue;
        const std::string err = play(*injector, keymap, line);
        std::cout << (err.empty() ? "ok" : "error " + err) << std::endl;
    }
    return 0;
}

int outputs() {
    Client client;
    if (!client.connect()) return 2;
    for (const auto& o : client.outputs)
        std::printf("%s %d %d %d %d %d %d %d\n", o->name.c_str(), o->logical.x, o->logical.y, o->logical.w,
                    o->logical.h, o->mode_w, o->mode_h, o->scale);
    return 0;
}

struct PortalAnswer {
    GMainLoop* loop = nullptr;
    std::uint32_t response = 2;
    std::string uri;
};

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer data) {
    auto* a = static_cast<PortalAnswer*>(data);
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &a->response, &results);
    const gchar* uri = nullptr;
    if (g_variant_lookup(results, "uri", "&s", &uri)) a->uri = uri;
    g_variant_unref(results);
    g_main_loop_quit(a->loop);
}

int portal_screenshot(const std::string& out) {
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", take_error(e).c_str());
        return 2;
    }
    // The request's object path is known before the call, so its answer cannot come before we listen.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    const std::string token = "bx" + std::to_string(getpid());
    const std::string request = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    PortalAnswer answer;
    answer.loop = g_main_loop_new(nullptr, FALSE);
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                                       "Response", request.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_portal_response, &answer, nullptr);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                              "org.freedesktop.portal.Screenshot", "Screenshot",
                                              g_variant_new("(sa{sv})", "", &opts), G_VARIANT_TYPE("(o)"),
                                              G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &e);
    if (!r) {
        std::fprintf(stderr, "the portal refused: %s\n", take_error(e).c_str());
        return 2;
    }
    g_variant_unref(r);
    // Unanswered (a permission dialog waiting for a person), the portal itself gives up after 25 s.
    g_timeout_add_seconds(
        30,
        [](gpointer data) {
            g_main_loop_quit(static_cast<PortalAnswer*>(data)->loop);
            return G_SOURCE_REMOVE;
        },
        &answer);
    g_main_loop_run(answer.loop);
    if (answer.response != 0 || answer.uri.empty()) {
        std::fprintf(stderr, "the portal answered %u without a picture\n", answer.response);
        return 1;
    }
    gchar* file = g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr);
    if (!file) {
        std::fprintf(stderr, "not a file: %s\n", answer.uri.c_str());
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(file);
    g_free(file);
    if (out == "-") {
        std::cout.write(png.data(), std::streamsize(png.size()));
        return std::cout.flush().good() ? 0 : 1;
    }
    std::ofstream to(out, std::ios::binary);
    to.write(png.data(), std::streamsize(png.size()));
    return to.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "outputs" && argc == 2) return outputs();
    if (cmd == "input" && argc == 2) return input();
    if (cmd == "portal-screenshot" && argc == 3) return portal_screenshot(argv[2]);
    std::fprintf(stderr, "usage: wayland_tool outputs | input | portal-screenshot FILE\n");
    return 2;
}
