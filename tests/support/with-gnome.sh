#!/usr/bin/env bash
# Runs a command inside its own headless GNOME Shell session: a private session bus (and a stand-in system
# bus) whose services are the desktop portal, its GNOME backend, the permission store and dconf, a private
# HOME and XDG_RUNTIME_DIR, and gnome-shell with the virtual monitors named in BX_GNOME_MONITORS
# (default "1920x1080 1280x1024"). BX_GNOME_SCALE sets the first monitor's scale; BX_GNOME_LAYOUT=logical
# lays monitors out in logical pixels (GNOME's "fractional scaling"), else in device pixels. The command gets
# DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, HOME and XDG_RUNTIME_DIR of that session, the start-up
# overview closed. Up in 4–12 s; a start that does not come up in 60 s is retried once.
set -euo pipefail
monitors=(${BX_GNOME_MONITORS:-1920x1080 1280x1024})
rt=$(mktemp -d /tmp/bx-gnome.XXXXXX)
pids=()
cleanup() {
  # Each daemon leads a process group of its own, with everything the bus started for it.
  local p
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 -- "-$p" 2>/dev/null || true
  done
  pids=()
}
trap 'cleanup; rm -rf "$rt"' EXIT

export HOME=$rt/home XDG_RUNTIME_DIR=$rt/run
mkdir -p "$HOME/.config" "$HOME/Pictures" "$rt/services"
chmod 700 "$rt" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# Started on demand by the bus; systemd is not there to start them.
for s in org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.gnome \
  org.freedesktop.impl.portal.PermissionStore ca.desrt.dconf; do
  grep -v '^SystemdService' "/usr/share/dbus-1/services/$s.service" >"$rt/services/$s.service"
done
cat >"$rt/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <servicedir>$rt/services</servicedir>
  <auth>EXTERNAL</auth>
  <listen>unix:tmpdir=$rt</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 GIO_USE_VFS=local GSETTINGS_BACKEND=dconf
unset DISPLAY WAYLAND_DISPLAY

start_bus() {  # $1: socket path
  setsid dbus-daemon --config-file="$rt/bus.conf" --address="unix:path=$1" --nofork >"$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -S $1 ]] && return 0; sleep 0.05; done
  return 1
}

shell_call() {  # org.gnome.Shell method or property call through gdbus
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell "$@" >/dev/null 2>&1
}

start() {
  rm -rf "${XDG_RUNTIME_DIR:?}"/*
  start_bus "$XDG_RUNTIME_DIR/system_bus" && start_bus "$XDG_RUNTIME_DIR/bus" || return 1
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus
  if [[ ${BX_GNOME_LAYOUT:-} == logical ]]; then
    gsettings set org.gnome.mutter experimental-features "['scale-monitor-framebuffer']"
  fi
  # The portal reads the display from the bus's activation environment when it starts.
  dbus-update-activation-environment XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY=bx-gnome HOME \
    XDG_RUNTIME_DIR GIO_USE_VFS NO_AT_BRIDGE GSETTINGS_BACKEND
  local args=()
  for m in "${monitors[@]}"; do args+=(--virtual-monitor "$m"); done
  setsid gnome-shell --wayland --headless --wayland-display bx-gnome "${args[@]}" >"$rt/shell.log" 2>&1 </dev/null &
  pids+=($!)
  for _ in $(seq 600); do
    if [[ -S $XDG_RUNTIME_DIR/bx-gnome ]] && shell_call --method org.freedesktop.DBus.Properties.Get \
      org.gnome.Shell OverviewActive; then
      shell_call --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>'
      export WAYLAND_DISPLAY=bx-gnome
      [[ ${BX_GNOME_SCALE:-} ]] && { set_first_monitor_scale "$BX_GNOME_SCALE" || return 1; }
      return 0
    fi
    sleep 0.1
  done
  cleanup
  return 1
}

# Lays the monitors out left to right in connector order, the first at the given scale, through Mutter's
# DisplayConfig (as GNOME's display settings do).
set_first_monitor_scale() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
call = lambda m, a: bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                  "org.gnome.Mutter.DisplayConfig", m, a, None, 0, 10000, None).unpack()
serial, monitors, logical, props = call("GetCurrentState", None)
logical_layout = props.get("layout-mode") == 1
x, out = 0, []
for i, (ids, modes, _) in enumerate(sorted(monitors)):
    mode = next(m for m in modes if m[6].get("is-current"))
    scale = float(sys.argv[1]) if i == 0 else 1.0
    out.append((x, 0, scale, 0, i == 0, [(ids[0], mode[0], {})]))
    x += round(mode[1] / scale) if logical_layout else mode[1]
call("ApplyMonitorsConfig", GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, out, {})))
PY
}

start || start || { echo "gnome-shell did not start:" >&2; tail -30 "$rt/shell.log" >&2; exit 1; }
"$@"
