#!/bin/bash
# Builds and prints the benchmarks' figures: the capture at 1280 x 720, 1920 x 1080 and
# 3840 x 2160; the real program on a 30-slide deck at those sizes and on 300 slides; the office side
# ("Open" cold and with a profile already made, "Next"); the time from the dialog's close
# to the first picture; the capture and the program at 1920 x 1080 in a Wayland session
# (sway with Xwayland); then vistrello-batch, with no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
bench=$root/build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VISTRELLO="$root/build/bin/Vistrello" XDG_CACHE_HOME="$work/cache"

for size in 1280x720 1920x1080 3840x2160; do
  export VISTRELLO_SCREEN_WIDTH=${size%x*} VISTRELLO_SCREEN_HEIGHT=${size#*x}
  "$root/scripts/with-display.sh" "$bench/bench_capture"
  "$root/scripts/with-display.sh" python3 "$root/bench/bench_program.py" 30
  echo
done
export VISTRELLO_SCREEN_WIDTH=1920 VISTRELLO_SCREEN_HEIGHT=1080
"$root/scripts/with-display.sh" python3 "$root/bench/bench_program.py" 300
echo

"$root/scripts/with-display.sh" python3 "$root/bench/bench_first_picture.py"
echo

python3 "$root/tests/fixtures/make_deck.py" "$work/three.pps" 3
rm -rf "$work/cache"
"$root/scripts/with-display.sh" "$bench/bench_office" "$work/three.pps" | sed 's/^/cold profile: /'
"$root/scripts/with-display.sh" "$bench/bench_office" "$work/three.pps" | sed 's/^/profile made: /'

echo
echo "Wayland session (sway, headless, Xwayland):"
export VISTRELLO_SCREEN_WIDTH=1920 VISTRELLO_SCREEN_HEIGHT=1080
"$root/scripts/in-wayland-session.sh" "$root/build" build/bench/bench_capture
"$root/scripts/in-wayland-session.sh" "$root/build" /usr/bin/python3 bench/bench_program.py 30

echo
echo "vistrello-batch (no display):"
# The office's PDF route, beside which bench_speed.py sets a deck's cost, needs pdftoppm.
dpkg-query -W -f='${Status}' poppler-utils 2>/dev/null | grep -q "install ok installed" ||
  { [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo; ${sudo_cmd:-} apt-get install -y -qq --no-install-recommends poppler-utils; }
VISTRELLO_BATCH="$root/build/bin/vistrello-batch" python3 "$root/bench/bench_speed.py"
VISTRELLO_BATCH="$root/build/bin/vistrello-batch" python3 "$root/bench/bench_office_features.py"
VISTRELLO_BATCH="$root/build/bin/vistrello-batch" python3 "$root/bench/bench_batch.py"
VISTRELLO_BATCH="$root/build/bin/vistrello-batch" python3 "$root/bench/bench_steps.py"
VISTRELLO_BATCH="$root/build/bin/vistrello-batch" python3 "$root/bench/bench_sandbox.py"
VISTRELLO_BATCH="$root/build/bin/vistrello-batch" VISTRELLO_BENCH_PICTURES="$bench/bench_pictures" \
  VISTRELLO_SERVER="$root/build/bin/vistrello-server" python3 "$root/bench/bench_forms.py"
VISTRELLO_BATCH="$root/build/bin/vistrello-batch" python3 "$root/bench/bench_video.py"
"$bench/bench_video_encode"

echo
echo "vistrello-server's callback jobs (no display):"
VISTRELLO_SERVER="$root/build/bin/vistrello-server" python3 "$root/bench/bench_jobs.py"
VISTRELLO_SERVER="$root/build/bin/vistrello-server" python3 "$root/bench/bench_jobs.py" --store redis
