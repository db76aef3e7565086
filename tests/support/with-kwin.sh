#!/usr/bin/env bash
# Runs a command in a headless KWin session of its own (its packages are in
# scripts/packages/kwin.txt): two virtual outputs side by side, Xwayland, a private session bus with the
# Screenshot portal (KDE's, no dialog), fake input and ScreenShot2 open to every client. KWin's virtual
# backend makes all outputs alike, so BX_WL_OUTPUTS (see wayland-session.bash) must name one size and
# scale for all: by default "1920x1080 1920x1080"; "3840x2160@2 3840x2160@2" for two at scale 2. The
# command gets WAYLAND_DISPLAY (a full path), XDG_RUNTIME_DIR, DISPLAY (KWin's Xwayland takes no cookie),
# DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=KDE, XDG_SESSION_TYPE=wayland, BX_WL_COMPOSITOR=kwin and
# BX_WL_OUTPUTS. BX_KWIN_SCREENSHOT_CHECKS=1 leaves ScreenShot2 to KWin's own permission check, as in a real
# session: it refuses programs whose installed .desktop file does not ask for the interface.
source "$(dirname "$0")/wayland-session.bash"

read_outputs "1920x1080 1920x1080"
for entry in $BX_WL_OUTPUTS; do
  [[ $entry == "${BX_WL_OUTPUTS%% *}" ]] || { echo "${0##*/}: KWin's outputs are all alike: $BX_WL_OUTPUTS" >&2; exit 2; }
done
runtime=$session_root/run

session_start() {
  mkdir -p -m 700 "$runtime"
  # The portal writes its screenshots to the pictures folder, which must exist.
  mkdir -p "$session_root/home/.config" "$session_root/home/Pictures"
  export HOME=$session_root/home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$session_root/home/.config
  export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true BX_WL_COMPOSITOR=kwin
  export WAYLAND_DISPLAY=$runtime/wayland-bx QT_QPA_PLATFORM=wayland NO_AT_BRIDGE=1
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
  export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
  [[ ${BX_KWIN_SCREENSHOT_CHECKS:-} != 1 ]] || unset KWIN_SCREENSHOT_NO_PERMISSION_CHECKS
  unset DISPLAY XAUTHORITY GDK_BACKEND

  start_bus bus "$runtime/bus" org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
    org.freedesktop.impl.portal.PermissionStore || return 1
  # No action at the top left corner, which would also push the pointer back from it.
  printf '[Effect-overview]\nBorderActivate=9\n' \
    >"$XDG_CONFIG_HOME/kwinrc"
  # KWin's Xwayland puts its socket in /tmp/.X11-unix but, unlike Xvfb and mutter, does not make the folder:
  # on a machine no X server has run on yet, it fails to start.
  mkdir -p -m 1777 /tmp/.X11-unix
  # Debian's kwin_wayland carries a file capability that a container refuses to exec; a copy has none.
  cp /usr/bin/kwin_wayland "$session_root/kwin_wayland"
  spawn kwin "$session_root/kwin_wayland" --virtual --xwayland --no-lockscreen --socket wayland-bx \
    --width $((output_w[0] / output_scale[0])) --height $((output_h[0] / output_scale[0])) \
    --output-count ${#output_w[@]} --scale "${output_scale[0]}"
  local kwin=$started

  wait_until "${BX_WL_START_TIMEOUT:-30}" gdbus call --session --dest org.kde.KWin --object-path /KWin \
    --method org.freedesktop.DBus.Peer.Ping || return 1
  wait_until 10 test -S "$WAYLAND_DISPLAY" || return 1
  wait_until 20 pgrep -P "$kwin" -x Xwayland || return 1
  local xwayland
  xwayland=$(pgrep -P "$kwin" -x Xwayland)
  export DISPLAY
  DISPLAY=$(tr '\0' '\n' <"/proc/$xwayland/cmdline" | grep -m1 '^:')
  note_x_display "$DISPLAY"
  wait_until 20 gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.portal.Screenshot version || return 1
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
}

run_session "$@"
