#!/usr/bin/env bash
# Runs a command in a headless sway session of its own with the outputs BX_WL_OUTPUTS asks for (see
# wayland-session.bash), by default two side by side: HEADLESS-1, 1920×1080 at 0,0, and HEADLESS-2,
# 1280×1024 at 1920,0 ("1920x1080 2560x2048@2" makes the second 2560×2048 at scale 2, the same logical
# size). sway lays outputs out in logical pixels. With them: Xwayland and a private D-Bus session bus.
# The command gets WAYLAND_DISPLAY (a full path, so a client with another XDG_RUNTIME_DIR still finds
# it), XDG_RUNTIME_DIR, SWAYSOCK, DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=sway,
# XDG_SESSION_TYPE=wayland, BX_WL_COMPOSITOR=sway and BX_WL_OUTPUTS. BX_SWAY_CONFIG names a file of
# further sway configuration to include.
#
# sway refuses to run as root, so it runs as nobody in a runtime folder nobody owns, which root's clients
# reach as well; it renders with pixman and has no input devices but the tests' virtual ones.
source "$(dirname "$0")/wayland-session.bash"

read_outputs "1920x1080 1280x1024"
runtime=$session_root/run

session_start() {
  mkdir -p "$runtime" "$session_root/sway-home"
  chown 65534:65534 "$runtime" "$session_root/sway-home"
  chmod 700 "$runtime"
  local i x=0
  {
    for i in "${!output_w[@]}"; do
      echo "output HEADLESS-$((i + 1)) mode ${output_w[i]}x${output_h[i]} scale ${output_scale[i]} position $x 0"
      x=$((x + output_w[i] / output_scale[i]))
    done
    echo "default_border none"
    echo "xwayland enable"
    if [[ -n ${BX_SWAY_CONFIG:-} ]]; then echo "include $BX_SWAY_CONFIG"; fi
  } >"$session_root/sway.config"
  chmod 644 "$session_root/sway.config"

  start_bus bus "$runtime/bus" ca.desrt.dconf || return 1
  spawn_as=(--reuid=65534 --regid=65534 --clear-groups)
  HOME=$session_root/sway-home XDG_RUNTIME_DIR=$runtime SWAYSOCK=$runtime/sway.sock \
    WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=${#output_w[@]} WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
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

# Every output is there, at its place (in logical pixels).
outputs_placed() {
  local out i x=0 w h
  out=$(swaymsg -r -t get_outputs | tr -d ' \n') || return 1
  for i in "${!output_w[@]}"; do
    w=$((output_w[i] / output_scale[i])) h=$((output_h[i] / output_scale[i]))
    [[ $out == *"\"rect\":{\"x\":$x,\"y\":0,\"width\":$w,\"height\":$h}"* ]] || return 1
    x=$((x + w))
  done
}

run_session "$@"
