/*
 * Drives the GlobalShortcuts portal asynchronously over the session bus. bind starts a new
 * generation, registers the app id once with the host registry, then calls CreateSession. The
 * session's Response starts BindShortcuts in that session, and that Response sets the status to
 * grabbed with the desktop's description of the trigger. Each Response is watched on its request
 * path before the call is sent. Every reply and signal carries a Callback: answers that arrive
 * after destruction are dropped, and answers from an older generation are ignored. The Activated
 * and Deactivated signals, subscribed once, reach the handler as press and release.
 */
#include "shell/gtk/wayland/shortcuts_portal.h"

#include <gio/gio.h>

#include <vector>

#include "shell/gtk/gerror_text.h"
#include "shell/gtk/wayland/accelerator_forms.h"

namespace bx::shell {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
// The single id sent in BindShortcuts. It is matched again in the bind results and in every
// activation.
constexpr const char* shortcut_id = "capture";
// Each call waits up to 25 s, since the portal may first have to start or ask the user.
constexpr int call_timeout_ms = 25000;

class PortalShortcuts;

// What a reply or signal finds: the service, if it is still there, and the binding it was for.
struct Callback {
    // A weak copy of alive_. It expires as soon as the destructor resets alive_, so a late reply
    // or signal never reaches a destroyed object.
    std::weak_ptr<void> alive;
    PortalShortcuts* self;
    // The value of generation_ when the call or watch was made. current() compares it with the
    // present generation.
    unsigned generation;
};

class PortalShortcuts : public DesktopShortcuts {
public:
    PortalShortcuts(App& app, ShortcutHandler handler, AcceleratorParser parser, ShortcutStatusListener listener,
                    PortalShortcutOptions options)
        : DesktopShortcuts(std::move(parser), std::move(listener)),
          app_(app),
          handler_(std::move(handler)),
          options_(std::move(options)) {
        GError* error = nullptr;
        // On failure the constructor returns before subscribing to anything, and every later bind
        // fails with bus_error_.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) {
            bus_error_ = "no session bus: " + take_error_text(error);
            return;
        }
        // These subscriptions last for the object's whole life and ignore generations;
        // on_activation filters by session and id instead.
        for (const char* member : {"Activated", "Deactivated"})
            watch(portal_name, shortcuts_interface, member, portal_path, &PortalShortcuts::on_activation);
    }

    ~PortalShortcuts() override {
        // alive_ is reset first, so any callback dispatched during the teardown below finds it
        // expired.
        alive_.reset();
        if (!bus_) return;
        close_session();
        // By now only the activation subscriptions can remain, because close_session already
        // forgot the response and Closed watches.
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
        g_object_unref(bus_);
    }

protected:
    Status bind(const std::string& text, const Accelerator& accelerator) override {
        auto trigger = portal_trigger(accelerator);
        if (!trigger) return fail(trigger.error());
        if (!bus_) return fail(bus_error_);
        // Raising the generation makes every reply and Response still outstanding from an earlier
        // bind non-current.
        ++generation_;
        text_ = text;
        trigger_ = *trigger;
        // Cleared so that the first Activated in the new session counts as a press.
        down_ = false;
        // The waiting status is set quietly; only the desktop's later answers use Tell::yes.
        set_status({ShortcutRoute::unavailable, "waiting for the desktop to take the shortcut"}, Tell::no);
        register_with_host();
        create_session();
        return {};
    }

    void unbind() override {
        // Pending answers for the session being closed become stale, so a late "grabbed" cannot
        // revive it.
        ++generation_;
        close_session();
        down_ = false;
        set_status({ShortcutRoute::unavailable, "no shortcut is set"}, Tell::no);
    }

private:
    using SignalHandler = void (PortalShortcuts::*)(const Callback&, const gchar* path, const gchar* member,
                                                    GVariant* parameters);
    using ReplyHandler = void (PortalShortcuts::*)(const Callback&, GVariant* reply, std::string error);

    // A signal subscription that lasts until `forget` or the end of the service.
    guint watch(const char* sender, const char* interface, const char* member, const std::string& path,
                SignalHandler handler) {
        struct Watch {
            Callback callback;
            SignalHandler handler;
        };
        // The Watch is heap-owned by the subscription. GDBus calls the destroy lambda, which
        // deletes it, when the subscription is removed.
        auto* data = new Watch{{alive_, this, generation_}, handler};
        const guint id = g_dbus_connection_signal_subscribe(
            bus_, sender, interface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* signal_path, const gchar*, const gchar* signal_name,
               GVariant* parameters, gpointer user) {
                auto* w = static_cast<Watch*>(user);
                if (w->callback.alive.expired()) return;
                (w->callback.self->*(w->handler))(w->callback, signal_path, signal_name, parameters);
            },
            data, [](gpointer user) { delete static_cast<Watch*>(user); });
        // The id is recorded so the destructor can unsubscribe whatever is still live.
        subscriptions_.push_back(id);
        return id;
    }

    void forget(guint id) {
        std::erase(subscriptions_, id);
        g_dbus_connection_signal_unsubscribe(bus_, id);
    }

    void call(const char* path, const char* interface, const char* method, GVariant* args, const GVariantType* type,
              ReplyHandler handler) {
        struct Call {
            Callback callback;
            ReplyHandler handler;
        };
        // The Call is freed by the reply lambda's unique_ptr after its single reply, whether the
        // call succeeded or failed.
        auto* data = new Call{{alive_, this, generation_}, handler};
        g_dbus_connection_call(
            bus_, portal_name, path, interface, method, args, type, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer user) {
                std::unique_ptr<Call> c(static_cast<Call*>(user));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                std::string text = reply ? std::string() : take_error_text(error);
                // A null handler marks a call whose answer nobody needs, such as Register and
                // Close.
                if (!c->callback.alive.expired() && c->handler)
                    (c->callback.self->*(c->handler))(c->callback, reply, std::move(text));
                if (reply) g_variant_unref(reply);
            },
            data);
    }

    // The path a request with this token answers on (the portal's documented scheme).
    std::string request_path(const std::string& token) const {
        // Example: unique name ":1.42" becomes "1_42", giving
        // /org/freedesktop/portal/desktop/request/1_42/brevix3 for token brevix3.
        std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;  // without the ':'
        for (char& c : sender)
            if (c == '.') c = '_';
        return std::string(portal_path) + "/request/" + sender + "/" + token;
    }

    // A request under a fresh token: its Response goes to `handler`, watched before the call so that no
    // answer can come first, and `options` starts with the token as the handle token.
    std::string begin_request(SignalHandler handler, GVariantBuilder& options) {
        // tokens_ rises with each request, so each request within the connection gets its own
        // path: brevix1, brevix2 and so on.
        const std::string token = "brevix" + std::to_string(++tokens_);
        response_watch_ =
            watch(portal_name, "org.freedesktop.portal.Request", "Response", request_path(token), handler);
        // The builder is only started here. The caller adds its own entries, and g_variant_new
        // then ends and consumes it.
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        return token;
    }

    void register_with_host() {
        // Runs at most once per object, and never without an app id.
        if (registered_ || options_.app_id.empty()) return;
        registered_ = true;
        // Older portals lack the registry; the shortcut works without it there.
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
        // No reply handler is given, so a missing registry or a failed Register is ignored.
        call(portal_path, "org.freedesktop.host.portal.Registry", "Register",
             g_variant_new("(sa{sv})", options_.app_id.c_str(), &none), nullptr, nullptr);
    }

    void create_session() {
        GVariantBuilder options;
        const std::string token = begin_request(&PortalShortcuts::on_session_response, options);
        // The session handle token reuses the request token. The real handle is still read from
        // the Response, not derived.
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
        // on_request_sent acts only when the call itself fails; on success the outcome arrives as
        // the Response signal.
        call(portal_path, shortcuts_interface, "CreateSession", g_variant_new("(a{sv})", &options),
             G_VARIANT_TYPE("(o)"), &PortalShortcuts::on_request_sent);
    }

    // This needs session_, which on_session_response sets just before calling it.
    void bind_shortcut() {
        GVariantBuilder options;
        begin_request(&PortalShortcuts::on_bind_response, options);
        GVariantBuilder info;
        g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(options_.description.c_str()));
        g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(trigger_.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_id, &info);
        // The empty string is the parent-window identifier, so the desktop gets no window to
        // attach a dialog to.
        call(portal_path, shortcuts_interface, "BindShortcuts",
             g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), G_VARIANT_TYPE("(o)"),
             &PortalShortcuts::on_request_sent);
    }

    // Both watches are dropped before Close, so no Response or Closed from this session is
    // delivered afterwards. Clearing session_ makes a second call send nothing.
    void close_session() {
        if (response_watch_) {
            forget(response_watch_);
            response_watch_ = 0;
        }
        if (closed_watch_) {
            forget(closed_watch_);
            closed_watch_ = 0;
        }
        if (session_.empty()) return;
        call(session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr, nullptr);
        session_.clear();
    }

    bool current(const Callback& c) const { return c.generation == generation_; }

    // The request itself failed (no portal, no such interface, an error of the backend).
    void on_request_sent(const Callback& c, GVariant* reply, std::string error) {
        // A successful reply only returns the request handle, which the code does not use. On
        // failure no Response will ever come, so its watch is dropped.
        if (reply || !current(c)) return;
        if (response_watch_) {
            forget(response_watch_);
            response_watch_ = 0;
        }
        set_status({ShortcutRoute::unavailable, "the desktop's global shortcut portal failed: " + error}, Tell::yes);
    }

    // In the portal's Request responses, 0 is success, 1 is cancelled by the user and 2 is any
    // other end. Code 2 gives "…(portal response 2)".
    static std::string refusal(guint32 code) {
        return code == 1 ? "the shortcut was declined on the desktop"
                         : "the desktop refused the shortcut (portal response " + std::to_string(code) + ")";
    }

    // Takes one Response apart; false when it is not one.
    bool response(GVariant* parameters, guint32& code, GVariant*& results) {
        // The type is checked before g_variant_get, because a mismatched type would not unpack.
        // `results` receives a new reference that the caller unrefs. A Request answers once, so
        // its watch goes.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return false;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        forget(response_watch_);
        response_watch_ = 0;
        return true;
    }

    void on_session_response(const Callback& c, const gchar*, const gchar*, GVariant* parameters) {
        guint32 code = 0;
        GVariant* results = nullptr;
        if (!current(c) || !response(parameters, code, results)) return;
        const gchar* handle = nullptr;
        // A success without a session_handle also counts as a failure. On success the Closed watch
        // is bound to that exact session path.
        if (code == 0 && g_variant_lookup(results, "session_handle", "&s", &handle) && handle) {
            session_ = handle;
            closed_watch_ = watch(portal_name, "org.freedesktop.portal.Session", "Closed", session_,
                                  &PortalShortcuts::on_session_closed);
            bind_shortcut();
        } else {
            set_status(
                {ShortcutRoute::unavailable, code == 0 ? "the desktop opened no shortcut session" : refusal(code)},
                Tell::yes);
        }
        g_variant_unref(results);
    }

    void on_bind_response(const Callback& c, const gchar*, const gchar*, GVariant* parameters) {
        guint32 code = 0;
        GVariant* results = nullptr;
        if (!current(c) || !response(parameters, code, results)) return;
        if (code != 0) {
            set_status({ShortcutRoute::unavailable, refusal(code)}, Tell::yes);
        } else {
            // What the desktop says the trigger is, which need not be the one preferred.
            std::string described;
            GVariantIter* bound = nullptr;
            // The lookup hands back a new iterator, which must be freed. Each `info` is a new
            // reference, while `id` is borrowed.
            if (g_variant_lookup(results, "shortcuts", "a(sa{sv})", &bound)) {
                const gchar* id = nullptr;
                GVariant* info = nullptr;
                while (g_variant_iter_next(bound, "(&s@a{sv})", &id, &info)) {
                    const gchar* text = nullptr;
                    if (g_strcmp0(id, shortcut_id) == 0 && g_variant_lookup(info, "trigger_description", "&s", &text))
                        described = text;
                    g_variant_unref(info);
                }
                g_variant_iter_free(bound);
            }
            // Even when the desktop gives no description, the status is grabbed, with an empty
            // detail.
            set_status({ShortcutRoute::grabbed, described}, Tell::yes);
        }
        g_variant_unref(results);
    }

    void on_session_closed(const Callback& c, const gchar* path, const gchar*, GVariant*) {
        // A Closed signal for a session other than the current one, or from an older generation,
        // changes nothing.
        if (!current(c) || session_ != path) return;
        forget(closed_watch_);
        closed_watch_ = 0;
        session_.clear();
        down_ = false;
        set_status({ShortcutRoute::unavailable, "the desktop closed Brevix's shortcut session"}, Tell::yes);
    }

    // A press held down is reported once; a release only after a press.
    void on_activation(const Callback&, const gchar*, const gchar* member, GVariant* parameters) {
        // Both signals carry the session handle, the shortcut id, a timestamp and options;
        // anything else is ignored.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
        // Activations count only for our session and id, and only while the binding is grabbed.
        if (session_.empty() || session_ != session || g_strcmp0(id, shortcut_id) != 0 || !bound_text() ||
            status().route != ShortcutRoute::grabbed)
            return;
        const bool press = g_strcmp0(member, "Activated") == 0;
        // A repeated Activated while the key is held is dropped, and so is a Deactivated with no
        // press before it.
        if (press == down_) return;
        down_ = press;
        if (handler_) handler_(app_, text_, press ? ShortcutState::pressed : ShortcutState::released);
    }

    App& app_;
    ShortcutHandler handler_;
    PortalShortcutOptions options_;
    GDBusConnection* bus_ = nullptr;
    std::string bus_error_;
    // Exists only to hand out weak_ptrs; its int value is never read.
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
    std::vector<guint> subscriptions_;
    guint response_watch_ = 0, closed_watch_ = 0;
    unsigned generation_ = 0, tokens_ = 0;
    bool registered_ = false, down_ = false;
    std::string text_, trigger_, session_;
};

}  // namespace

std::unique_ptr<DesktopShortcuts> make_portal_shortcuts(App& app, ShortcutHandler handler, AcceleratorParser parser,
                                                        ShortcutStatusListener listener,
                                                        PortalShortcutOptions options) {
    return std::make_unique<PortalShortcuts>(app, std::move(handler), std::move(parser), std::move(listener),
                                             std::move(options));
}

// Synchronously reads the interface's version property. The result is nullopt when no portal
// answers or the value is not a uint32.
std::optional<std::uint32_t> portal_shortcuts_version(GDBusConnection* bus) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::uint32_t> version;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return version;
}

}  // namespace bx::shell
