#!/bin/bash
# Runs COMMAND in a fresh minimal Debian RELEASE (12 or 13) with this checkout's files at
# /src: the root of a mount and process namespace of its own (pivot_root: bwrap refuses a
# chrooted caller), on this machine's network and with its certificate authorities. What it
# leaves in /out is kept in the checkout's build-debianRELEASE/; what runs there ends with
# it, and the tree goes. Needs root.
#   in-debian.sh RELEASE COMMAND...
# For instance the packages of Debian 13 on a Debian 12 machine:
#   in-debian.sh 13 bash -c 'scripts/package.sh && cp build-package/*.deb /out'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "in-debian.sh needs root" >&2; exit 1; }
[ $# -ge 2 ] || { echo "usage: in-debian.sh RELEASE COMMAND..." >&2; exit 2; }
release=$1
shift

tree=$(mktemp -d "/var/tmp/vistrello-debian$release.XXXXXX")
# The root of a system: every user passes it.
chmod 0755 "$tree"
trap 'rm -rf --one-file-system "$tree"' EXIT
"$root/scripts/minimal-debian.sh" "$tree" "$release"
cp /etc/resolv.conf "$tree/etc/resolv.conf"
# The checkout as it is (tracked files), not what a build or an install left in it.
mkdir "$tree/src" "$tree/out"
out=$root/build-debian$release
mkdir -p "$out"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  (cd "$root" && tar --null -T - -cf -) | tar -C "$tree/src" -xf -
# What reaches this machine's network reaches it there: its proxies, an extra CA for npm.
passed=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
for variable in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -z "${!variable:-}" ] || passed+=("$variable=${!variable}")
done
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
  install -D -m 0644 "$NODE_EXTRA_CA_CERTS" "$tree/etc/ssl/extra-ca.crt"
  passed+=(NODE_EXTRA_CA_CERTS=/etc/ssl/extra-ca.crt)
fi

echo "In Debian $release: $*"
unshare --mount --pid --fork bash -euo pipefail -c '
  tree=$1 out=$2
  shift 2
  mount --make-rprivate /
  mount --rbind "$tree" "$tree"
  mount -t proc proc "$tree/proc"
  mount --rbind /dev "$tree/dev"
  mount --rbind /sys "$tree/sys"
  mount --bind "$out" "$tree/out"
  mkdir -p "$tree/.host"
  cd "$tree"
  pivot_root . .host
  umount -l /.host
  rmdir /.host
  cd /src
  exec env -i "$@"
' in-debian "$tree" "$out" "${passed[@]}" "$@" &
unshared=$!
# Stopped, it takes along all that runs there: the first process of its namespace ends, and
# the kernel ends the rest.
trap 'pkill -KILL -P "$unshared"; wait "$unshared"; exit 130' INT TERM
status=0
wait "$unshared" || status=$?
exit $status
