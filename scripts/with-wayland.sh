#!/bin/bash
# Runs a command in a private headless Wayland session with Xwayland, then ends it. The
# compositor is $VISTRELLO_COMPOSITOR: sway (wlroots, the default), mutter (GNOME) or kwin
# (KDE Plasma). None of them runs as root: call this as an ordinary user.
set -euo pipefail
[ "$(id -u)" -ne 0 ] || { echo "the Wayland compositors do not run as root; see scripts/in-wayland-session.sh" >&2; exit 1; }

compositor=${VISTRELLO_COMPOSITOR:-sway}
width=${VISTRELLO_SCREEN_WIDTH:-1280}
height=${VISTRELLO_SCREEN_HEIGHT:-720}
runtime=$(mktemp -d /tmp/vistrello-wayland-XXXXXX)
export XDG_RUNTIME_DIR=$runtime VISTRELLO_COMPOSITOR=$compositor
unset DISPLAY WAYLAND_DISPLAY
session=$runtime/session
log=$runtime/compositor.log
# Each compositor runs this once it is up: it records where its clients find it.
cat >"$runtime/record.sh" <<'RECORD'
#!/bin/sh
echo "$DISPLAY $WAYLAND_DISPLAY ${SWAYSOCK:-none} ${XAUTHORITY:-none}" >"$XDG_RUNTIME_DIR/session.new"
mv "$XDG_RUNTIME_DIR/session.new" "$XDG_RUNTIME_DIR/session"
# mutter and KWin end with the program they started; sway runs it in a session of its own,
# out of reach of the compositor's group: it ends once the session's folder is gone.
while [ -e "$XDG_RUNTIME_DIR/session" ]; do sleep 1; done
RECORD
chmod +x "$runtime/record.sh"

case $compositor in
sway)
  cat >"$runtime/sway.conf" <<CONF
xwayland enable
output HEADLESS-1 resolution ${width}x${height}
default_border none
exec $runtime/record.sh
CONF
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    setsid sway -c "$runtime/sway.conf" >"$log" 2>&1 &
  ;;
mutter)
  # GNOME as Debian and Ubuntu set it up: the office's GTK module would be its choice.
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
  setsid dbus-run-session -- mutter --wayland --headless --virtual-monitor "${width}x${height}" \
    -- "$runtime/record.sh" >"$log" 2>&1 &
  ;;
kwin)
  # The packaged binary carries a file capability that a sandbox refuses; a plain copy runs.
  cp /usr/bin/kwin_wayland "$runtime/kwin_wayland"
  export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true
  setsid dbus-run-session -- "$runtime/kwin_wayland" --virtual --xwayland --width "$width" \
    --height "$height" --no-lockscreen --exit-with-session "$runtime/record.sh" >"$log" 2>&1 &
  ;;
*)
  echo "unknown compositor $compositor" >&2
  exit 2
  ;;
esac
# A process group of its own: the compositor, its session bus, Xwayland and what they ran.
compositor_pid=$!
cleanup() {
  kill -TERM -- "-$compositor_pid" 2>/dev/null || true
  wait "$compositor_pid" 2>/dev/null || true
  kill -KILL -- "-$compositor_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

for _ in $(seq 300); do
  [ -s "$session" ] && break
  kill -0 "$compositor_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$session" ] || { cat "$log" >&2; echo "$compositor did not start" >&2; exit 1; }
read -r DISPLAY WAYLAND_DISPLAY SWAYSOCK XAUTHORITY <"$session"
export DISPLAY WAYLAND_DISPLAY
if [ "$SWAYSOCK" = none ]; then unset SWAYSOCK; else export SWAYSOCK; fi
# mutter lets only the holders of its key into Xwayland.
if [ "$XAUTHORITY" = none ]; then unset XAUTHORITY; else export XAUTHORITY; fi
# Xwayland starts with its first client.
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { cat "$log" >&2; echo "Xwayland did not start on $DISPLAY" >&2; exit 1; }

"$@"
