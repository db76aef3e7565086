/*
 * Sends desktop notifications over the session bus and routes clicks back to their handlers. The
 * first notify opens the bus and subscribes to the service's ActionInvoked and NotificationClosed
 * signals. Each Notify call is asynchronous and carries a heap Pending that on_reply owns. When
 * the reply arrives, the returned id is recorded with its click handler in the shared State.
 * ActionInvoked runs and removes that handler, and NotificationClosed only removes it. Replies and
 * signal callbacks reach State through weak pointers, so anything arriving after the notifier is
 * destroyed does nothing to it.
 */
#include "shell/gtk/notifier_dbus.h"

#include <gio/gio.h>

#include <map>

#include "shell/gtk/gerror_text.h"

namespace bx::shell {
namespace {

// Used as both the bus name and the interface name in the Notify call and the signal
// subscriptions.
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
// How long the Notify call waits for a reply before on_reply receives an error.
constexpr int call_timeout_ms = 10000;

// What outlives the notifier: replies and signals that arrive after it has gone find it expired.
struct State {
    // Null until the first successful connect; the notifier holds one reference and drops it in
    // its destructor.
    GDBusConnection* bus = nullptr;
    guint action_signal = 0, closed_signal = 0;
    std::map<guint32, std::function<void()>> clicks;  // notification id -> click handler
};

// One per Notify call, allocated in notify and deleted by on_reply whether the call succeeded or
// not.
struct Pending {
    std::weak_ptr<State> state;
    std::function<void()> on_click;
    std::function<void(Status)> done;
};

class DbusNotifier : public Notifier {
public:
    DbusNotifier(std::string app_name, std::string desktop_entry)
        : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)), state_(std::make_shared<State>()) {}

    ~DbusNotifier() override {
        // Without a connection no signals were subscribed, so there is nothing to undo.
        if (!state_->bus) return;
        g_dbus_connection_signal_unsubscribe(state_->bus, state_->action_signal);
        g_dbus_connection_signal_unsubscribe(state_->bus, state_->closed_signal);
        g_object_unref(state_->bus);
    }

    void notify(const std::string& title, const std::string& text, std::function<void()> on_click,
                std::function<void(Status)> done) override {
        // A missing session bus is reported through done at once, and no call is sent.
        if (Status st = connect(); !st) {
            if (done) done(st);
            return;
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // The "default" action id is listed only when there is a handler, so notifications without
        // one offer nothing to click.
        if (on_click) {
            g_variant_builder_add(&actions, "s", "default");
            g_variant_builder_add(&actions, "s", "Open settings");
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
        // Urgency 1 is "normal" in the notification specification.
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        gchar* body = g_markup_escape_text(text.c_str(), -1);
        // The fields are app name, replaces-id 0 (a new notification), no icon, summary, escaped
        // body, actions, hints and an expiry of -1 (the server's default). The floating variant is
        // consumed by the call.
        GVariant* args =
            g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body, &actions, &hints, -1);
        g_free(body);
        auto* pending = new Pending{state_, std::move(on_click), std::move(done)};
        g_dbus_connection_call(state_->bus, service, path, service, "Notify", args, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &DbusNotifier::on_reply, pending);
    }

private:
    Status connect() {
        // A failed connect leaves bus null, so the next notify tries again.
        if (state_->bus) return {};
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) return fail("no session bus: " + take_error_text(error));
        state_->bus = bus;
        // Subscribed once; the callbacks hold the state only weakly.
        auto* weak = new std::weak_ptr<State>(state_);
        auto drop = [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); };
        state_->action_signal =
            g_dbus_connection_signal_subscribe(bus, service, service, "ActionInvoked", path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_action, weak, drop);
        auto* weak_closed = new std::weak_ptr<State>(state_);
        state_->closed_signal =
            g_dbus_connection_signal_subscribe(bus, service, service, "NotificationClosed", path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifier::on_closed, weak_closed, drop);
        return {};
    }

    static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
            if (pending->done) pending->done(fail("no notification service: " + take_error_text(error)));
            return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // If the notifier is gone, the click handler is discarded, but done still hears of
        // success.
        if (auto state = pending->state.lock(); state && pending->on_click)
            state->clicks[id] = std::move(pending->on_click);
        if (pending->done) pending->done({});
    }

    static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* key = nullptr;
        // "&s" borrows the string from parameters, so key must not be freed or used after
        // parameters goes away.
        g_variant_get(parameters, "(u&s)", &id, &key);
        auto it = state->clicks.find(id);
        // Other action keys leave the handler in place for a later default click.
        if (it == state->clicks.end() || g_strcmp0(key, "default") != 0) return;
        // The entry is erased before the handler runs, so each handler runs at most once even if
        // it sends another notification.
        auto click = std::move(it->second);
        state->clicks.erase(it);
        click();
    }

    static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // Whatever the reason for closing, the handler is dropped; ids without a handler are
        // ignored by erase.
        state->clicks.erase(id);
    }

    std::string app_name_, desktop_entry_;
    std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Notifier> make_dbus_notifier(std::string app_name, std::string desktop_entry) {
    return std::make_unique<DbusNotifier>(std::move(app_name), std::move(desktop_entry));
}

}  // namespace bx::shell
