#!/usr/bin/env bash
# Runs a command in a headless GNOME Shell session of its own with two virtual monitors side by side:
# Meta-0, 1920×1080 at 0,0, and Meta-1, 1280×1024 right of it (with BX_WL_SCALE=2: 2560×2048 at scale 2,
# which GNOME lays out in physical pixels: 2560×2048 at 1920,0). With it: Xwayland, a private session
# bus and a stand-in system bus, PipeWire (the remote desktop input needs it), the Screenshot portal with
# its permission granted (no dialog), and the media keys daemon, which runs custom keybindings. The
# start-up overview is closed; hot corners, notification banners, the idle blank and the welcome dialog
# are off. The command gets WAYLAND_DISPLAY (a full path), XDG_RUNTIME_DIR, DISPLAY, XAUTHORITY,
# DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS, XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE=wayland,
# BX_WL_COMPOSITOR=gnome, and the session's HOME and XDG_CONFIG_HOME (gsettings reads the settings where
# the desktop's services write them).
#
# About one start in ten hangs before the shell answers on D-Bus: BX_WL_START_TIMEOUT seconds (30) bound
# that wait, and the start is tried once more.
source "$(dirname "$0")/wayland-session.bash"

runtime=$session_root/run
scale=${BX_WL_SCALE:-1}
second_size=1280x1024
[[ $scale == 2 ]] && second_size=2560x2048

gdbus_shell() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell "$@"; }

session_start() {
  mkdir -p -m 700 "$runtime"
  mkdir -p "$session_root/home/.config" "$session_root/home/Pictures"
  [[ $scale == 2 ]] && monitors_xml >"$session_root/home/.config/monitors.xml"
  # Set before the buses start, so every service they start has them too.
  export HOME=$session_root/home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$session_root/home/.config
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland BX_WL_COMPOSITOR=gnome
  export WAYLAND_DISPLAY=$runtime/wayland-bx GIO_USE_VFS=local NO_AT_BRIDGE=1
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$runtime/system-bus
  unset DISPLAY XAUTHORITY GDK_BACKEND

  start_bus system-bus "$runtime/system-bus" || return 1
  start_bus bus "$runtime/bus" org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.gnome \
    org.freedesktop.impl.portal.PermissionStore ca.desrt.dconf || return 1
  gsettings set org.gnome.desktop.interface enable-hot-corners false
  gsettings set org.gnome.desktop.notifications show-banners false
  gsettings set org.gnome.desktop.session idle-delay 0
  gsettings set org.gnome.desktop.screensaver lock-enabled false
  gsettings set org.gnome.shell welcome-dialog-last-shown-version 999
  spawn pipewire pipewire
  spawn gnome-shell gnome-shell --wayland --headless --wayland-display wayland-bx \
    --virtual-monitor 1920x1080 --virtual-monitor "$second_size"
  local shell=$started

  wait_until "${BX_WL_START_TIMEOUT:-30}" gdbus_shell --method org.freedesktop.DBus.Properties.Get \
    org.gnome.Shell OverviewActive || return 1
  wait_until 10 monitors_placed || return 1
  # The overview opens as the start-up animation ends; closed before that, it would open again.
  wait_until 15 overview_is '<true>' || true
  wait_until 10 overview_closed || return 1
  wait_until 10 test -S "$runtime/pipewire-0" || return 1
  wait_until 20 pgrep -P "$shell" -x Xwayland || return 1
  local xwayland
  xwayland=$(pgrep -P "$shell" -x Xwayland)
  export DISPLAY XAUTHORITY
  DISPLAY=$(tr '\0' '\n' <"/proc/$xwayland/cmdline" | grep -m1 '^:')
  XAUTHORITY=$(find "$runtime" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1)
  note_x_display "$DISPLAY"

  spawn media-keys /usr/libexec/gsd-media-keys
  wait_until 20 gdbus call --session --dest org.gnome.SettingsDaemon.MediaKeys \
    --object-path /org/gnome/SettingsDaemon/MediaKeys --method org.freedesktop.DBus.Peer.Ping || return 1
  # An unsandboxed caller has the empty application id.
  gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "['yes']" \
    >/dev/null || return 1
  wait_until 20 gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.portal.Screenshot version || return 1
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
}

# The logical monitors at their places and scales, as the display configuration reports them.
monitors_placed() {
  local state
  state=$(gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
    --method org.gnome.Mutter.DisplayConfig.GetCurrentState) || return 1
  [[ $state == *"(0, 0, 1.0, uint32 0, true, [('Meta-0'"* && $state == *"(1920, 0, $scale.0, "*"[('Meta-1'"* ]]
}

overview_is() {
  [[ $(gdbus_shell --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive) == "($1,)" ]]
}

overview_closed() {
  gdbus_shell --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null
  overview_is '<false>'
}

# The second monitor at scale 2, as the display settings would store it.
monitors_xml() {
  local spec='<vendor>MetaVendor</vendor><product>MetaVirtualMonitor</product>'
  cat <<EOF
<monitors version="2">
  <configuration>
    <logicalmonitor>
      <x>0</x><y>0</y><scale>1</scale><primary>yes</primary>
      <monitor>
        <monitorspec><connector>Meta-0</connector>$spec<serial>0x00</serial></monitorspec>
        <mode><width>1920</width><height>1080</height><rate>60.000</rate></mode>
      </monitor>
    </logicalmonitor>
    <logicalmonitor>
      <x>1920</x><y>0</y><scale>2</scale>
      <monitor>
        <monitorspec><connector>Meta-1</connector>$spec<serial>0x01</serial></monitorspec>
        <mode><width>2560</width><height>2048</height><rate>60.000</rate></mode>
      </monitor>
    </logicalmonitor>
  </configuration>
</monitors>
EOF
}

run_session "$@"
