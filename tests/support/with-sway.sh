#!/usr/bin/env bash
# Runs a command in a headless sway session of its own with two outputs side by side: HEADLESS-1,
# 1920×1080 at 0,0, and HEADLESS-2, 1280×1024 at 1920,0 (with BX_WL_SCALE=2: 2560×2048 at scale 2, the
# same logical size), Xwayland, and a private D-Bus session bus. The command gets WAYLAND_DISPLAY (a full
# path, so a client with another XDG_RUNTIME_DIR still finds it), XDG_RUNTIME_DIR, SWAYSOCK, DISPLAY,
# DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=sway, XDG_SESSION_TYPE=wayland and BX_WL_COMPOSITOR=sway.
# BX_SWAY_CONFIG names a file of further sway configuration to include.
#
# sway refuses to run as root, so it runs as nobody in a runtime folder nobody owns, which root's clients
# reach as well; it renders with pixman and has no input devices but the tests' virtual ones.
source "$(dirname "$0")/wayland-session.bash"

runtime=$session_root/run
second_output="mode 1280x1024 scale 1"
[[ ${BX_WL_SCALE:-1} == 2 ]] && second_output="mode 2560x2048 scale 2"

session_start() {
  mkdir -p "$runtime" "$session_root/sway-home"
  chown 65534:65534 "$runtime" "$session_root/sway-home"
  chmod 700 "$runtime"
  cat >"$session_root/sway.config" <<EOF
output HEADLESS-1 mode 1920x1080 scale 1 position 0 0
output HEADLESS-2 $second_output position 1920 0
xwayland enable
${BX_SWAY_CONFIG:+include $BX_SWAY_CONFIG}
EOF
  chmod 644 "$session_root/sway.config"

  start_bus bus "$runtime/bus" ca.desrt.dconf || return 1
  spawn_as=(--reuid=65534 --regid=65534 --clear-groups)
  HOME=$session_root/sway-home XDG_RUNTIME_DIR=$runtime SWAYSOCK=$runtime/sway.sock \
    WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=2 WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    spawn sway sway -c "$session_root/sway.config"
  spawn_as=()

  export SWAYSOCK=$runtime/sway.sock
  wait_until 20 outputs_placed || return 1
  local socket
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' | head -n 1)
  [[ -n $socket ]] || return 1
  # Xwayland starts when a client first comes; its display is in sway's environment from the start.
  swaymsg exec "printf %s \"\$DISPLAY\" >$runtime/display" >/dev/null
  wait_until 10 test -s "$runtime/display" || return 1
  export DISPLAY
  DISPLAY=$(cat "$runtime/display")
  note_x_display "$DISPLAY"

  export WAYLAND_DISPLAY=$socket XDG_RUNTIME_DIR=$runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
  export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland BX_WL_COMPOSITOR=sway
  # As with-xvfb.sh: no accessibility bus, and WebKit's sandbox cannot run as root.
  export NO_AT_BRIDGE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  unset GDK_BACKEND
}

# Both outputs are there, at their places (in logical coordinates).
outputs_placed() {
  local out
  out=$(swaymsg -r -t get_outputs | tr -d ' \n') || return 1
  [[ $out == *'"rect":{"x":0,"y":0,"width":1920,"height":1080}'* &&
     $out == *'"rect":{"x":1920,"y":0,"width":1280,"height":1024}'* ]]
}

run_session "$@"
