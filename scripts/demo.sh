#!/bin/bash
# Without a display: shows Vistrello at work on a private virtual display. It makes a
# sample presentation, clicks "Open presentation", types the path into the dialog as a
# user would, waits for the pictures and takes a screenshot of the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=${VISTRELLO_DEMO_DIR:-$root/build/demo}
rm -rf "$demo"
mkdir -p "$demo"

if [ -z "${VISTRELLO_DEMO_INSIDE:-}" ]; then
  echo "No display found: running a demonstration on a virtual display."
  VISTRELLO_DEMO_INSIDE=1 VISTRELLO_DEMO_DIR="$demo" exec "$root/scripts/with-display.sh" "$0"
fi

title="Vistrello    V1.2"
python3 "$root/tests/fixtures/make_deck.py" "$demo/Sample deck.ppt" 4

"$root/build/bin/Vistrello" &
program=$!
window=$(xdotool search --sync --onlyvisible --name "^${title}\$" | head -1)
sleep 0.5
# The button sits at 423,18 in the window, 142 x 25.
xdotool mousemove --window "$window" 494 30 click 1
dialog=$(xdotool search --sync --onlyvisible --name "^Open\$" | head -1)
xdotool windowactivate --sync "$dialog" type --delay 15 "$demo/Sample deck.ppt"
xdotool key Return

# The window hides while the show runs and comes back at the end.
sleep 2
for _ in $(seq 120); do
  xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 && break
  sleep 0.5
done
sleep 1
import -window root "$demo/window.png"
xdotool windowactivate --sync "$window" key alt+F4
wait "$program"

echo "Pictures:   $demo/Sample deck/"
ls -1 "$demo/Sample deck" | sed 's/^/            /'
echo "Screenshot: $demo/window.png"
