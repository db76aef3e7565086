#!/usr/bin/env bash
# Runs a command in a headless GNOME Shell session of its own with the virtual monitors BX_WL_OUTPUTS asks
# for (see wayland-session.bash), by default two side by side: Meta-0, 1920×1080 at 0,0, and Meta-1,
# 1280×1024 right of it. GNOME lays monitors out in device pixels ("1920x1080 2560x2048@2": the second at
# 1920,0, 2560×2048 large at scale 2) unless BX_WL_LAYOUT=logical, which turns on GNOME's layout in
# logical pixels ("1920x1080@2 1280x1024": the first 960×540, the second at 960,0). With them: Xwayland, a private session
# bus and a stand-in system bus, PipeWire (the remote desktop input needs it), the Screenshot portal with
# its permission granted (no dialog), and the media keys daemon, which runs custom keybindings. The
# start-up overview is closed; hot corners, notification banners, the idle blank and the welcome dialog
# are off. Only GNOME's own portal backends serve the portals. The command gets WAYLAND_DISPLAY (a full path), XDG_RUNTIME_DIR, DISPLAY, XAUTHORITY,
# DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS, XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE=wayland,
# BX_WL_COMPOSITOR=gnome, BX_WL_OUTPUTS, and the session's HOME and XDG_CONFIG_HOME (gsettings reads the settings where
# the desktop's services write them).
#
# About one start in ten hangs before the shell answers on D-Bus: BX_WL_START_TIMEOUT seconds (30) bound
# that wait, and the start is tried once more.
source "$(dirname "$0")/wayland-session.bash"

read_outputs "1920x1080 1280x1024"
runtime=$session_root/run
logical=
[[ ${BX_WL_LAYOUT:-} == logical ]] && logical=1
# Each monitor's place in the layout.
output_x=()
x=0
for i in "${!output_w[@]}"; do
  output_x+=("$x")
  x=$((x + (logical ? output_w[i] / output_scale[i] : output_w[i])))
done

gdbus_shell() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell "$@"; }

session_start() {
  mkdir -p -m 700 "$runtime"
  mkdir -p "$session_root/home/.config" "$session_root/home/Pictures"
  # Monitors all at scale 1 are laid out that way untold.
  if [[ " ${output_scale[*]} " == *' '[2-9]' '* ]]; then monitors_xml >"$session_root/home/.config/monitors.xml"; fi
  # Set before the buses start, so every service they start has them too.
  export HOME=$session_root/home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$session_root/home/.config
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland BX_WL_COMPOSITOR=gnome
  export WAYLAND_DISPLAY=$runtime/wayland-bx GIO_USE_VFS=local NO_AT_BRIDGE=1
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$runtime/system-bus
  unset DISPLAY XAUTHORITY GDK_BACKEND

  # The portal backends GNOME's own session has: another desktop's installed backend (KDE's, for the KWin
  # session) would otherwise serve what GNOME's lacks here, such as global shortcuts, and fail without it.
  # BX_WL_EVERY_PORTAL=1 keeps every installed backend, as on a GNOME machine with KDE's portal installed.
  if [[ -z ${BX_WL_EVERY_PORTAL:-} ]]; then
    mkdir -p "$session_root/portals"
    cp /usr/share/xdg-desktop-portal/portals/{gnome,gnome-shell,gnome-keyring,gtk}.portal "$session_root/portals/" \
      2>/dev/null || true
    export XDG_DESKTOP_PORTAL_DIR=$session_root/portals
  fi
  start_bus system-bus "$runtime/system-bus" || return 1
  start_bus bus "$runtime/bus" org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.gnome \
    org.freedesktop.impl.portal.PermissionStore ca.desrt.dconf || return 1
  gsettings set org.gnome.desktop.interface enable-hot-corners false
  gsettings set org.gnome.desktop.notifications show-banners false
  gsettings set org.gnome.desktop.session idle-delay 0
  gsettings set org.gnome.desktop.screensaver lock-enabled false
  gsettings set org.gnome.shell welcome-dialog-last-shown-version 999
  if [[ -n $logical ]]; then
    gsettings set org.gnome.mutter experimental-features "['scale-monitor-framebuffer']"
  fi
  spawn pipewire pipewire
  local monitors=() i
  for i in "${!output_w[@]}"; do monitors+=(--virtual-monitor "${output_w[i]}x${output_h[i]}"); done
  spawn gnome-shell gnome-shell --wayland --headless --wayland-display wayland-bx "${monitors[@]}"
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

# The logical monitors at their places and scales, the first primary, as the display configuration
# reports them.
monitors_placed() {
  local state i primary entry
  state=$(gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig \
    --method org.gnome.Mutter.DisplayConfig.GetCurrentState) || return 1
  for i in "${!output_w[@]}"; do
    primary=false
    ((i == 0)) && primary=true
    # GVariant's text names the type of the first of a list's items only.
    entry="(${output_x[i]}, 0, ${output_scale[i]}.0, uint32 0, $primary, [('Meta-$i'"
    [[ $state == *"$entry"* || $state == *"${entry/uint32 /}"* ]] || return 1
  done
}

overview_is() {
  [[ $(gdbus_shell --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive) == "($1,)" ]]
}

overview_closed() {
  gdbus_shell --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null
  overview_is '<false>'
}

# The monitors at their places and scales, as the display settings would store them (in the layout's
# own pixels: logical ones where that layout is turned on).
monitors_xml() {
  local spec='<vendor>MetaVendor</vendor><product>MetaVirtualMonitor</product>' i primary
  echo '<monitors version="2">'
  echo '  <configuration>'
  for i in "${!output_w[@]}"; do
    primary=
    ((i == 0)) && primary='<primary>yes</primary>'
    cat <<EOF
    <logicalmonitor>
      <x>${output_x[i]}</x><y>0</y><scale>${output_scale[i]}</scale>$primary
      <monitor>
        <monitorspec><connector>Meta-$i</connector>$spec<serial>0x$(printf %02x "$i")</serial></monitorspec>
        <mode><width>${output_w[i]}</width><height>${output_h[i]}</height><rate>60.000</rate></mode>
      </monitor>
    </logicalmonitor>
EOF
  done
  echo '  </configuration>'
  echo '</monitors>'
}

run_session "$@"
