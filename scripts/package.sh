#!/bin/bash
# Builds the Debian packages vistrello_VERSION_ARCH.deb and vistrello-server_VERSION_ARCH.deb
# into build-package/, with Debian's own build flags, and checks them with lintian,
# desktop-file-validate and appstreamcli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package
"$root/scripts/install-deps.sh"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
VISTRELLO_BUILD_DIR=$build "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
  "-DCMAKE_MODULE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
rm -f "$build"/vistrello_*.deb "$build"/vistrello-server_*.deb
(cd "$build" && cpack >/dev/null)
deb=$(ls "$build"/vistrello_*.deb)
server=$(ls "$build"/vistrello-server_*.deb)

desktop-file-validate "$build/app/org.vistrello.Vistrello.desktop"
# The project has no homepage yet: AppStream 1.0 (Debian 13) warns of it, 0.16 knows no such
# issue.
overrides=()
if [ "$(appstreamcli --version | sed -n 's/^AppStream version: \([0-9]*\).*/\1/p')" -ge 1 ]; then
  overrides+=(--override=url-homepage-missing=info)
fi
appstreamcli validate --no-net --explain "${overrides[@]}" \
  "$build/app/org.vistrello.Vistrello.metainfo.xml"
# Errors fail; the remarks left are explained in the README.
lintian --fail-on error "$deb" "$server"
echo "$deb"
echo "$server"
