#!/bin/bash
# Installs what is missing, builds, and starts Vistrello on the user's display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/build/bin/Vistrello"
