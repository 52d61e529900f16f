#!/bin/bash
# Installs what is missing, builds, and runs every test on a private Xvfb with openbox.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$root/build"
"$root/scripts/with-display.sh" ctest --output-on-failure --timeout 600 "$@"
