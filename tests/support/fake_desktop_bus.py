#!/usr/bin/env python3
"""Stand-ins for the desktop's D-Bus services, for tests on a private session bus.

Owns the names given on the command line:
  --portal         org.freedesktop.portal.Desktop with GlobalShortcuts (version 1) and the host registry
  --notifications  org.freedesktop.Notifications
  --watcher        org.kde.StatusNotifierWatcher, with no host registered until told
and always org.brevix.FakeDesktop, through which the test reads what was called and makes things happen:
  Calls() -> s            every call received so far, as a JSON list of {"method", ...}
  SetBindAnswer(u)        the Response code BindShortcuts answers from now on (0 bound, 1 cancelled, 2 other)
  SetBindError(s, s)      BindShortcuts fails with this D-Bus error name and message ("" clears it)
  Activate(s, b)          emits Activated (true) or Deactivated (false) for the shortcut on every open session
  CloseSessions()         emits Closed on every open session and forgets them
  InvokeAction(u, s)      emits a notification's ActionInvoked, then NotificationClosed
  SetHostRegistered(b)    the watcher's IsStatusNotifierHostRegistered
Prints "ready" on standard output once every name is owned.
"""
import json
import sys
import time

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DESKTOP_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
PROPS = "org.freedesktop.DBus.Properties"


def plain(value):
    """dbus-python values as JSON ones."""
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return str(value)


class State:
    def __init__(self, bus):
        self.bus = bus
        self.calls = []
        self.bind_answer = 0
        self.bind_error = None
        self.sessions = {}  # session path -> owner (unique name)
        self.next_id = 1
        self.host_registered = False

    def signal(self, path, interface, member, signature, *args, destination=None):
        msg = dbus.lowlevel.SignalMessage(path, interface, member)
        if destination:
            msg.set_destination(destination)
        msg.append(*args, signature=signature)
        self.bus.send_message(msg)


def request_path(sender, token):
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)


def session_path(sender, token):
    return "/org/freedesktop/portal/desktop/session/%s/%s" % (sender[1:].replace(".", "_"), token)


class Portal(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, DESKTOP_PATH)
        self.state = state

    def respond(self, path, code, results, sender):
        # After the method's own reply, as a real portal does.
        GLib.idle_add(lambda: self.state.signal(path, "org.freedesktop.portal.Request", "Response", "ua{sv}",
                                                dbus.UInt32(code), dbus.Dictionary(results, signature="sv"),
                                                destination=sender) and False)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.state.calls.append({"method": "CreateSession", "options": plain(options)})
        path = request_path(sender, str(options.get("handle_token", "t")))
        session = session_path(sender, str(options.get("session_handle_token", "s")))
        self.state.sessions[session] = sender
        self.respond(path, 0, {"session_handle": dbus.String(session)}, sender)
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.state.calls.append({"method": "BindShortcuts", "session": str(session), "shortcuts": plain(shortcuts),
                                 "parent_window": str(parent_window)})
        if self.state.bind_error:
            raise dbus.exceptions.DBusException(self.state.bind_error[1], name=self.state.bind_error[0])
        path = request_path(sender, str(options.get("handle_token", "t")))
        results = {}
        if self.state.bind_answer == 0:
            bound = [dbus.Struct((sid, dbus.Dictionary({
                "description": dbus.String(info.get("description", "")),
                "trigger_description": dbus.String("Press " + str(info.get("preferred_trigger", ""))),
            }, signature="sv"))) for sid, info in shortcuts]
            results["shortcuts"] = dbus.Array(bound, signature="(sa{sv})")
        self.respond(path, self.state.bind_answer, results, sender)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.host.portal.Registry", in_signature="sa{sv}", out_signature="")
    def Register(self, app_id, options):
        self.state.calls.append({"method": "Register", "app_id": str(app_id)})

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")


class Sessions(dbus.service.FallbackObject):
    """org.freedesktop.portal.Session.Close on any session path."""

    def __init__(self, bus, state):
        super().__init__(bus, "/org/freedesktop/portal/desktop/session")
        self.state = state

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="", rel_path_keyword="rel")
    def Close(self, rel=None):
        path = "/org/freedesktop/portal/desktop/session" + rel
        self.state.calls.append({"method": "Close", "session": path})
        self.state.sessions.pop(path, None)


class Notifications(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.state = state

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        nid = self.state.next_id
        self.state.next_id += 1
        self.state.calls.append({"method": "Notify", "id": nid, "app_name": str(app_name), "app_icon": str(app_icon),
                                 "summary": str(summary), "body": str(body), "actions": plain(actions),
                                 "hints": plain(hints), "expire_timeout": int(expire_timeout)})
        return dbus.UInt32(nid)


class Watcher(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.state = state

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == "org.kde.StatusNotifierWatcher" and name == "IsStatusNotifierHostRegistered":
            return dbus.Boolean(self.state.host_registered)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", out_signature="")
    def RegisterStatusNotifierItem(self, service):
        self.state.calls.append({"method": "RegisterStatusNotifierItem", "service": str(service)})


class Control(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/org/brevix/FakeDesktop")
        self.state = state

    @dbus.service.method("org.brevix.FakeDesktop", in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.state.calls)

    @dbus.service.method("org.brevix.FakeDesktop", in_signature="u", out_signature="")
    def SetBindAnswer(self, code):
        self.state.bind_answer = int(code)

    @dbus.service.method("org.brevix.FakeDesktop", in_signature="ss", out_signature="")
    def SetBindError(self, name, message):
        self.state.bind_error = (str(name), str(message)) if name else None

    @dbus.service.method("org.brevix.FakeDesktop", in_signature="sb", out_signature="")
    def Activate(self, shortcut_id, pressed):
        member = "Activated" if pressed else "Deactivated"
        for session, owner in self.state.sessions.items():
            self.state.signal(DESKTOP_PATH, SHORTCUTS, member, "osta{sv}", dbus.ObjectPath(session), shortcut_id,
                              dbus.UInt64(1234), dbus.Dictionary({}, signature="sv"), destination=owner)

    @dbus.service.method("org.brevix.FakeDesktop", in_signature="", out_signature="")
    def CloseSessions(self):
        for session, owner in list(self.state.sessions.items()):
            self.state.signal(session, "org.freedesktop.portal.Session", "Closed", "a{sv}",
                              dbus.Dictionary({}, signature="sv"), destination=owner)
        self.state.sessions.clear()

    @dbus.service.method("org.brevix.FakeDesktop", in_signature="us", out_signature="")
    def InvokeAction(self, nid, key):
        path, iface = "/org/freedesktop/Notifications", "org.freedesktop.Notifications"
        self.state.signal(path, iface, "ActionInvoked", "us", dbus.UInt32(nid), key)
        self.state.signal(path, iface, "NotificationClosed", "uu", dbus.UInt32(nid), dbus.UInt32(2))

    @dbus.service.method("org.brevix.FakeDesktop", in_signature="b", out_signature="")
    def SetHostRegistered(self, registered):
        self.state.host_registered = bool(registered)


def own(bus, name):
    """Takes the name, waiting out a previous fake that has ended but is not yet gone from the bus."""
    for _ in range(200):
        if bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) in (
                dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
            return
        time.sleep(0.05)
    sys.exit("could not own " + name)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    state = State(bus)
    keep = [Control(bus, state)]
    own(bus, "org.brevix.FakeDesktop")
    if "--portal" in sys.argv:
        keep += [Portal(bus, state), Sessions(bus, state)]
        own(bus, "org.freedesktop.portal.Desktop")
    if "--notifications" in sys.argv:
        keep.append(Notifications(bus, state))
        own(bus, "org.freedesktop.Notifications")
    if "--watcher" in sys.argv:
        keep.append(Watcher(bus, state))
        own(bus, "org.kde.StatusNotifierWatcher")
    print("ready", flush=True)
    loop = GLib.MainLoop()
    bus.add_signal_receiver(lambda *a: loop.quit(), "Disconnected", "org.freedesktop.DBus.Local")
    loop.run()
    del keep


if __name__ == "__main__":
    main()
