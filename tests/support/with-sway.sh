#!/usr/bin/env bash
# Runs a command beside its own headless sway (software rendering, no input devices) with one 1920×1080
# output, HEADLESS-1. sway refuses to run as root, so it runs as an unprivileged user (nobody) in a
# runtime folder of its own; the command runs as the caller with WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
# SWAYSOCK pointing at it. Up in about a second; one retry when a start hangs.
set -euo pipefail
user=${BX_SWAY_USER:-65534}
rt=$(mktemp -d /tmp/bx-sway.XXXXXX)
sway_pid=
cleanup() {
  [[ -n $sway_pid ]] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
  rm -rf "$rt"
}
trap cleanup EXIT
chmod 700 "$rt"
cat >"$rt/config" <<'CONF'
output HEADLESS-1 mode 1920x1080 position 0 0 bg #204060 solid_color
default_border none
CONF
setup_owner() { [[ $(id -u) -eq 0 ]] && chown -R "$user:$user" "$rt"; return 0; }
setup_owner

start() {
  local run=(sway -c "$rt/config")
  [[ $(id -u) -eq 0 ]] && run=(setpriv --reuid="$user" --regid="$user" --clear-groups "${run[@]}")
  env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman "${run[@]}" >"$rt/sway.log" 2>&1 &
  sway_pid=$!
  for _ in $(seq 100); do
    if compgen -G "$rt/wayland-*.lock" >/dev/null && compgen -G "$rt/sway-ipc.*" >/dev/null; then
      export XDG_RUNTIME_DIR=$rt WAYLAND_DISPLAY
      WAYLAND_DISPLAY=$(basename "$(compgen -G "$rt/wayland-*.lock" | head -1)" .lock)
      SWAYSOCK=$(compgen -G "$rt/sway-ipc.*" | head -1)
      export SWAYSOCK
      swaymsg -t get_outputs >/dev/null 2>&1 && return 0
    fi
    sleep 0.1
  done
  kill "$sway_pid" 2>/dev/null || true
  wait "$sway_pid" 2>/dev/null || true
  sway_pid=
  return 1
}
start || start || { echo "sway did not start:" >&2; cat "$rt/sway.log" >&2; exit 1; }
unset DISPLAY
"$@"
