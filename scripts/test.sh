#!/bin/bash
# Installs what is missing, builds, and runs every test on a private Xvfb with openbox;
# then runs the tests that need no office again in a sanitizer build. Arguments go to
# the first CTest run (for instance -L pure), and then the sanitizer run is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/install-test-tools.sh"
"$root/scripts/build.sh"
(cd "$root/build" && "$root/scripts/with-display.sh" ctest --output-on-failure --timeout 900 "$@")
[ $# -eq 0 ] || exit 0

echo "Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer):"
VISTRELLO_BUILD_DIR="$root/build-sanitize" "$root/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=Debug -DVISTRELLO_SANITIZE=ON -DVISTRELLO_WITH_IMPRESS=OFF
cd "$root/build-sanitize"
LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "$root/scripts/with-display.sh" ctest --output-on-failure --timeout 900 -LE office

echo "Packages: built, validated, installed on a clean Debian 12, one job each, removed:"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"$root/scripts/package.sh"
"${sudo_cmd[@]}" "$root/scripts/check-package.sh"

echo "The container image, run by podman as is and as the Kubernetes Deployment's pod:"
"${sudo_cmd[@]}" "$root/packaging/image.sh"
"${sudo_cmd[@]}" python3 "$root/tests/package/test_image.py"
