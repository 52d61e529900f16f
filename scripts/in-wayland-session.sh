#!/bin/bash
# Runs a command of the source tree in a private headless Wayland session (sway, or
# $VISTRELLO_COMPOSITOR: mutter or kwin), as an ordinary
# user. As root it makes that user ("vistrello-desktop") and gives it a copy of the build,
# which may sit where that user cannot read it (under /root, say).
#   in-wayland-session.sh BUILD_DIR COMMAND...   (COMMAND runs from the top of the tree;
#   $VISTRELLO and $VISTRELLO_BUILD name the program and the build it sees)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
artifacts=${VISTRELLO_ARTIFACTS:-$build/test-artifacts}
mkdir -p "$artifacts"

if [ "$(id -u)" -ne 0 ]; then
  cd "$root"
  VISTRELLO="$build/bin/Vistrello" VISTRELLO_BUILD="$build" VISTRELLO_ARTIFACTS="$artifacts" \
    exec "$root/scripts/with-wayland.sh" "$@"
fi

user=vistrello-desktop
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
# mutter starts Xwayland only beside a system X socket folder that an ordinary user cannot
# take over.
mkdir -p /tmp/.X11-unix
chown root:root /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix
copy=$(mktemp -d /tmp/vistrello-wayland-build-XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/build/bench" "$copy/artifacts"
cp -r "$build/bin" "$build/lib" "$copy/build/"
[ -x "$build/bench/bench_capture" ] && cp "$build/bench/bench_capture" "$copy/build/bench/"
cp -r "$root/scripts" "$root/tests" "$root/bench" "$copy/"
chown -R "$user" "$copy"
chmod 0755 "$copy"
status=0
(cd "$copy" && runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="/home/$user" LANG=C.UTF-8 \
  VISTRELLO_SCREEN_WIDTH="${VISTRELLO_SCREEN_WIDTH:-1280}" \
  VISTRELLO_SCREEN_HEIGHT="${VISTRELLO_SCREEN_HEIGHT:-720}" \
  VISTRELLO_COMPOSITOR="${VISTRELLO_COMPOSITOR:-sway}" \
  VISTRELLO="$copy/build/bin/Vistrello" VISTRELLO_BUILD="$copy/build" \
  VISTRELLO_ARTIFACTS="$copy/artifacts" "$copy/scripts/with-wayland.sh" "$@") || status=$?
cp -r "$copy/artifacts/." "$artifacts/" 2>/dev/null || true
exit $status
