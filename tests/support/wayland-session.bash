# What with-sway.sh, with-gnome.sh and with-kwin.sh share (sourced, not run): a folder for the session,
# the processes it starts and their end, a private D-Bus daemon, a start with a time limit and one retry,
# and the run of the command.
#
# Everything started here runs with BX_WL_SESSION naming the session's folder in its environment, and so
# does whatever those processes start (D-Bus activated services, Xwayland, input methods): at the end,
# after each started process group is asked to stop, any process still carrying the mark is killed, mounts
# under the folder are undone and the folder is removed, whichever way the run ends. Started daemons also
# die with this shell (parent-death signal), should it be killed outright.
#
# A script sourcing this calls read_outputs, defines session_start (start everything, return non-zero
# when the session did not come up) and calls run_session "$@".
set -euo pipefail

session_root=$(mktemp -d /tmp/bx-wl-XXXXXX)
chmod 755 "$session_root"
export BX_WL_SESSION=$session_root
session_groups=()
session_x_displays=()
command_pid=
trap session_cleanup EXIT

# The outputs asked for in BX_WL_OUTPUTS, else DEFAULT: left to right, tops aligned, each WIDTHxHEIGHT
# in device pixels with an optional integer @SCALE ("1920x1080 2560x2048@2"). Fills output_w, output_h
# and output_scale, and exports BX_WL_OUTPUTS as used, so the command knows the layout it runs in.
read_outputs() {
  local entry
  export BX_WL_OUTPUTS=${BX_WL_OUTPUTS:-$1}
  output_w=() output_h=() output_scale=()
  for entry in $BX_WL_OUTPUTS; do
    if [[ ! $entry =~ ^([0-9]+)x([0-9]+)(@([1-9]))?$ ]]; then
      echo "${0##*/}: BX_WL_OUTPUTS: \"$entry\" is not WIDTHxHEIGHT[@SCALE]" >&2
      exit 2
    fi
    output_w+=("${BASH_REMATCH[1]}") output_h+=("${BASH_REMATCH[2]}") output_scale+=("${BASH_REMATCH[4]:-1}")
  done
  ((${#output_w[@]} > 0)) || { echo "${0##*/}: BX_WL_OUTPUTS names no output" >&2; exit 2; }
}

# Runs CMD... in the background as its own process group, its output in $session_root/NAME.log; the
# group id is in $started. Arguments for setpriv in the array spawn_as (a user to run as) apply to it.
spawn_as=()
spawn() {
  local name=$1
  shift
  setsid setpriv "${spawn_as[@]}" --pdeathsig KILL -- "$@" >>"$session_root/$name.log" 2>&1 </dev/null &
  started=$!
  session_groups+=("$started")
}

# Polls CMD... (quietly) every 0.1 s until it succeeds; fails after SECONDS seconds.
wait_until() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# A session bus (or a stand-in system bus) at unix socket PATH whose only activatable services are the
# named ones, as the system installs them (minus systemd activation).
start_bus() {
  local name=$1 socket=$2
  shift 2
  local dir=$session_root/$name-services
  mkdir -p "$dir"
  local s
  for s in "$@"; do
    grep -v '^SystemdService=' "/usr/share/dbus-1/services/$s.service" >"$dir/$s.service"
  done
  cat >"$session_root/$name.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  spawn "$name" dbus-daemon --nofork --config-file="$session_root/$name.conf"
  wait_until 10 test -S "$socket"
}

# Remembers an X display the compositor started (":N"), so a lock it leaves behind is removed.
note_x_display() { session_x_displays+=("${1#:}"); }

# Stops every process group started, then anything still carrying the session's mark.
stop_session() {
  local g p deadline
  for ((i = ${#session_groups[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${session_groups[i]}" 2>/dev/null || true
  done
  deadline=$((SECONDS + 5))
  for g in "${session_groups[@]}"; do
    while kill -0 -- "-$g" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -KILL -- "-$g" 2>/dev/null || true
  done
  session_groups=()
  # One grep over every process's environment: a process each would take seconds on a busy machine.
  for p in $(grep -lzxF "BX_WL_SESSION=$session_root" /proc/[0-9]*/environ 2>/dev/null); do
    p=${p#/proc/}
    p=${p%/environ}
    [[ $p == "$$" || $p == "$BASHPID" ]] && continue
    kill -KILL "$p" 2>/dev/null || true
  done
  # Portals mount FUSE file systems under the runtime folder; a killed one leaves its mount.
  local mount
  while read -r _ mount _; do
    [[ $mount == "$session_root"/* ]] && { fusermount3 -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true; }
  done </proc/mounts
  for g in "${session_x_displays[@]}"; do
    local lock=/tmp/.X$g-lock
    if [[ -f $lock ]] && ! kill -0 "$(tr -d ' ' <"$lock")" 2>/dev/null; then
      rm -f "$lock" "/tmp/.X11-unix/X$g"
    fi
  done
  session_x_displays=()
}

session_cleanup() {
  local status=$?
  [[ -n $command_pid ]] && kill -TERM "$command_pid" 2>/dev/null
  stop_session
  rm -rf "$session_root"
  exit "$status"
}

# The tail of every log of the session, for a start that failed.
show_logs() {
  local log
  for log in "$session_root"/*.log; do
    [[ -s $log ]] || continue
    echo "--- ${log##*/}" >&2
    tail -n 15 "$log" >&2
  done
}

# Starts the session (one retry when the first start fails or hangs past its time limit), then runs the
# command and answers its exit status. SIGTERM and SIGINT end the run with the session torn down.
run_session() {
  trap 'exit 143' TERM
  trap 'exit 130' INT
  local attempt t0
  for attempt in 1 2; do
    t0=${EPOCHREALTIME/./}
    if session_start; then
      echo "${0##*/}: session up in $(((${EPOCHREALTIME/./} - t0) / 1000)) ms (attempt $attempt)" >&2
      # In the background, so a signal is handled at once rather than after the command ends.
      "$@" &
      command_pid=$!
      local status=0
      wait "$command_pid" || status=$?
      command_pid=
      return "$status"
    fi
    echo "${0##*/}: the session did not come up (attempt $attempt)" >&2
    show_logs
    stop_session
    find "$session_root" -mindepth 1 -delete 2>/dev/null || true
  done
  return 1
}
