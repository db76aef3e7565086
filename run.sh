#!/usr/bin/env bash
# Installs what is missing, builds and starts Brevix in the current X11 or Wayland session.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-deps.sh build run
scripts/build.sh build -DBX_TEST_HOOKS=OFF -DBX_TESTS=OFF
# A Wayland compositor may be found by WAYLAND_DISPLAY or, in a Wayland session, on its default socket.
wayland_socket=${WAYLAND_DISPLAY:-wayland-0}
[[ $wayland_socket == /* ]] || wayland_socket=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$wayland_socket
if [[ -z "${DISPLAY:-}" && ! -S $wayland_socket ]]; then
  echo "run.sh: no display (neither DISPLAY nor a Wayland compositor); Brevix needs an X11 or Wayland session" >&2
  exit 1
fi
exec build/brevix "$@"
