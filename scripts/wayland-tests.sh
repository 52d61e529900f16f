#!/bin/bash
# Runs the Wayland session's tests on a private headless sway, as an ordinary user. As root
# it makes that user ("vistrello-desktop") and gives it a copy of the build to run.
#   wayland-tests.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
artifacts=${VISTRELLO_ARTIFACTS:-$build/test-artifacts}
mkdir -p "$artifacts"
command=(/usr/bin/python3 tests/wayland/test_wayland.py)

if [ "$(id -u)" -ne 0 ]; then
  cd "$root"
  VISTRELLO="$build/bin/Vistrello" VISTRELLO_ARTIFACTS="$artifacts" \
    exec "$root/scripts/with-wayland.sh" "${command[@]}"
fi

user=vistrello-desktop
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
# The build may sit where that user cannot read it, under /root for instance.
copy=$(mktemp -d /tmp/vistrello-wayland-build-XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/build" "$copy/artifacts"
cp -r "$build/bin" "$build/lib" "$copy/build/"
cp -r "$root/scripts" "$root/tests" "$copy/"
chown -R "$user" "$copy"
chmod 0755 "$copy"
status=0
(cd "$copy" && runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="/home/$user" LANG=C.UTF-8 \
  VISTRELLO="$copy/build/bin/Vistrello" VISTRELLO_ARTIFACTS="$copy/artifacts" \
  "$copy/scripts/with-wayland.sh" "${command[@]}") || status=$?
cp -r "$copy/artifacts/." "$artifacts/" 2>/dev/null || true
exit $status
