#!/bin/bash
# Installs what is missing, builds, and starts Vistrello on the user's display; without a
# display, runs a demonstration on a virtual one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/demo.sh"
fi
exec "$root/build/bin/Vistrello"
