#!/bin/bash
# Runs a command on a private Xvfb display with openbox, then ends both.
set -euo pipefail

width=${VISTRELLO_SCREEN_WIDTH:-1280}
height=${VISTRELLO_SCREEN_HEIGHT:-720}

# Xvfb takes the first display number free on this machine: lock files alone do not tell,
# for another mount namespace (a Debian root's tests beside these) has its own /tmp.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset \
  3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -f "$number_file"
}
trap cleanup EXIT

for _ in $(seq 100); do
  [ -s "$number_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$number_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$number_file")"
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not answer on $DISPLAY" >&2; exit 1; }

# The office's show window stays unpainted without a window manager.
# Before the manager is up, xprop answers "no such atom on any window".
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
wm_log=$(mktemp)
for _ in 1 2 3; do
  openbox >"$wm_log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    wm_ready && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  wm_ready && break
  kill "$wm_pid" 2>/dev/null || true
  wait "$wm_pid" 2>/dev/null || true
  wm_pid=
done
wm_ready || { cat "$wm_log" >&2; rm -f "$wm_log"; echo "openbox did not start on $DISPLAY" >&2; exit 1; }
rm -f "$wm_log"

"$@"
