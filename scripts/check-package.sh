#!/bin/bash
# Installs the packages on a minimal Debian 12 made with debootstrap, as a user of a clean
# system would: every dependency must resolve and every library be found; then one whole
# job under Xvfb from the installed program, one batch job, one deck through the installed
# server, and its unit checked; then removes the packages and checks that nothing of them is
# left in /usr or /lib. Needs root (debootstrap, chroot, mounts) and bwrap.
#   check-package.sh [PACKAGE.deb [SERVER-PACKAGE.deb]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(ls "$root"/build-package/vistrello_*.deb)}
deb=$(realpath "$deb")
server=$(realpath "${2:-$(ls "$root"/build-package/vistrello-server_*.deb)}")
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh needs root" >&2; exit 1; }

system=$(mktemp -d /var/tmp/vistrello-clean-debian.XXXXXX)
chmod 755 "$system"  # apt's own user reads what it fetches there
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$system"
}
trap cleanup EXIT
bind() {
  mkdir -p "$system$1"
  mount --bind "$1" "$system$1"
  mounted+=("$system$1")
}
unbind_all() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
  mounted=()
}
in_system() { chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

"$root/scripts/minimal-debian.sh" "$system"
bind /proc
bind /dev
bind /dev/pts
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
bind /tmp/.X11-unix
cp "$deb" "$server" "$system/tmp/"

echo "Installing $(basename "$deb") and $(basename "$server") with apt:"
in_system apt-get update -qq
in_system env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" "/tmp/$(basename "$server")" >/dev/null
in_system dpkg -L vistrello vistrello-server | sort -u >"$root/build-package/installed-files"

# The module's UNO libraries are loaded from the office's folder, as the program does.
echo "Libraries of the program and of its office module:"
module=$(in_system sh -c 'ls /usr/lib/*/vistrello/libvistrello-impress.so')
for binary in /usr/bin/Vistrello /usr/bin/vistrello-batch /usr/bin/vistrello-server "$module"; do
  missing=$(in_system sh -c "LD_LIBRARY_PATH=/usr/lib/libreoffice/program ldd $binary" |
            grep "not found" || true)
  [ -z "$missing" ] || { echo "$binary: $missing" >&2; exit 1; }
  echo "  $binary: all found"
done

echo "One job with the installed program:"
python3 "$root/tests/fixtures/make_deck.py" "$system/root/three.pps" 3
cat >"$system/root/run-vistrello" <<'RUN'
#!/bin/sh
exec /usr/bin/Vistrello
RUN
chmod +x "$system/root/run-vistrello"
# As the batch job below, in the clean system made the root of a mount namespace: the
# office's own sandbox can be made there, and not in a chroot, whose root is no mount point.
cat >"$root/build-package/vistrello-in-clean-system" <<WRAPPER
#!/bin/sh
exec bwrap --bind "$system" / --dev /dev --bind /proc /proc --bind /tmp/.X11-unix /tmp/.X11-unix \\
  --tmpfs /run --die-with-parent \\
  /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root DISPLAY="\$DISPLAY" /root/run-vistrello
WRAPPER
chmod +x "$root/build-package/vistrello-in-clean-system"
VISTRELLO="$root/build-package/vistrello-in-clean-system" \
  "$root/scripts/with-display.sh" python3 "$root/tests/package/installed_job.py" \
  /root/three.pps "$system/root/three" 3

echo "One batch job with the installed program, with no display:"
python3 "$root/tests/fixtures/make_deck.py" "$system/root/batch.pptx" 2
# Its sandbox needs user namespaces, which the kernel refuses inside a chroot: the clean
# system becomes the root of a mount namespace of its own instead, as on a machine of its
# own, with the machine's /proc whole (a new one hides parts of itself, and no sandbox may
# then mount its own).
bwrap --bind "$system" / --dev /dev --bind /proc /proc --bind /tmp/.X11-unix /tmp/.X11-unix \
  --tmpfs /run --die-with-parent \
  /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  /usr/bin/vistrello-batch --json /root/batch.pptx >"$root/build-package/batch.json"
python3 - "$root/build-package/batch.json" "$system" <<'CHECK'
import json, os, sys
report = json.loads(open(sys.argv[1]).read())
assert report["error"] is None and report["slides"] == 2, report
for picture in report["pictures"]:
    assert os.path.getsize(sys.argv[2] + picture) > 0, picture
print("  2 pictures:", ", ".join(report["pictures"]))
CHECK

echo "One deck through the installed server, in the clean system:"
python3 "$root/tests/package/installed_server.py" \
  bwrap --bind "$system" / --dev /dev --bind /proc /proc --bind /tmp/.X11-unix /tmp/.X11-unix \
  --tmpfs /run --tmpfs /tmp/vistrello-home --die-with-parent \
  /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/vistrello-home \
  /usr/bin/vistrello-server

echo "The server's unit, as systemd reads it, and run by systemd in the clean system:"
in_system env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  systemd >/dev/null
# Its manual page is checked with the package; systemd would look for it on this machine.
systemd-analyze verify --man=no --root="$system" \
  "$(dpkg-deb -c "$server" | grep -o "[^ .]*/systemd/system/vistrello-server.service")"
echo "  verified"
# Booted as a system of its own: none of this machine's mounts in it.
unbind_all
python3 "$root/tests/package/unit_under_systemd.py" "$system"
bind /proc
bind /dev
bind /dev/pts

echo "Removing the packages:"
in_system env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vistrello vistrello-server >/dev/null
left=$(while read -r path; do
         [ -f "$system$path" ] || [ -L "$system$path" ] && echo "$path"
       done <"$root/build-package/installed-files" | grep -E '^/(usr|lib)/' || true)
[ -z "$left" ] || { echo "left in /usr or /lib after removal:" >&2; echo "$left" >&2; exit 1; }
for folder in /usr/share/doc/vistrello /usr/share/doc/vistrello-server; do
  [ ! -e "$system$folder" ] || { echo "$folder is left after removal" >&2; exit 1; }
done
! ls -d "$system"/usr/lib/*/vistrello >/dev/null 2>&1 ||
  { echo "a folder of the package is left in /usr" >&2; exit 1; }
echo "Nothing of the packages is left in /usr or /lib."
