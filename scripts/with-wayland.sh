#!/bin/bash
# Runs a command in a private headless sway session with Xwayland, then ends it. sway
# refuses to run as root: call this as an ordinary user.
set -euo pipefail
[ "$(id -u)" -ne 0 ] || { echo "sway does not run as root; see scripts/in-wayland-session.sh" >&2; exit 1; }

width=${VISTRELLO_SCREEN_WIDTH:-1280}
height=${VISTRELLO_SCREEN_HEIGHT:-720}
runtime=$(mktemp -d /tmp/vistrello-wayland-XXXXXX)
export XDG_RUNTIME_DIR=$runtime
unset DISPLAY WAYLAND_DISPLAY

cat >"$runtime/sway.conf" <<CONF
xwayland enable
output HEADLESS-1 resolution ${width}x${height}
default_border none
exec sh -c 'echo "\$DISPLAY \$WAYLAND_DISPLAY \$SWAYSOCK" > "$runtime/session"'
CONF
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$runtime/sway.conf" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
cleanup() {
  kill "$sway_pid" 2>/dev/null || true
  wait "$sway_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

for _ in $(seq 100); do
  [ -s "$runtime/session" ] && break
  sleep 0.1
done
[ -s "$runtime/session" ] || { cat "$runtime/sway.log" >&2; echo "sway did not start" >&2; exit 1; }
read -r DISPLAY WAYLAND_DISPLAY SWAYSOCK <"$runtime/session"
export DISPLAY WAYLAND_DISPLAY SWAYSOCK
# Xwayland starts with its first client.
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "Xwayland did not start on $DISPLAY" >&2; exit 1; }

"$@"
