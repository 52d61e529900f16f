#!/bin/bash
# Builds and prints the benchmarks' figures: capture at the test display's size and at
# 1920 x 1080, and the office side on a 3-slide deck.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
bench=$root/build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 1280x720 1920x1080; do
  VISTRELLO_SCREEN_WIDTH=${size%x*} VISTRELLO_SCREEN_HEIGHT=${size#*x} \
    "$root/scripts/with-display.sh" "$bench/bench_capture"
  echo
done

python3 "$root/tests/fixtures/make_deck.py" "$work/three.pps" 3
XDG_CACHE_HOME="$work/cache" "$root/scripts/with-display.sh" "$bench/bench_office" "$work/three.pps"
echo
XDG_CACHE_HOME="$work/cache" "$root/scripts/with-display.sh" "$bench/bench_office" "$work/three.pps" \
  | sed 's/^/again, profile made: /'
