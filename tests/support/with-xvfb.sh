#!/usr/bin/env bash
# Runs a command with its own Xvfb server (a free display chosen by Xvfb) and a private D-Bus session.
set -euo pipefail
geometry=${BX_XVFB_GEOMETRY:-1920x1080x24}
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp +extension RANDR 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=":$display"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
dbus-run-session -- "$@"
