#!/bin/bash
# Makes a minimal Debian RELEASE (12 or 13; by default this machine's) in TREE with
# debootstrap, from the same Debian mirror as this machine's own package sources; on failure
# shows the end of debootstrap's log. Needs root.
#   minimal-debian.sh TREE [RELEASE]
set -euo pipefail
tree=$1
release=${2:-$(. /etc/os-release && echo "$VERSION_ID")}
case "$release" in
  12) suite=bookworm ;;
  13) suite=trixie ;;
  *) echo "minimal-debian.sh: no Debian release '$release' here: it is 12 or 13" >&2; exit 2 ;;
esac
sources=$(cat /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list 2>/dev/null || true)
uris=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p; s/^deb \([^ ]*\) .*/\1/p' <<<"$sources")
mirror=$(grep -v security <<<"$uris" | head -1)

echo "A minimal Debian $release from $mirror:"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
debootstrap --variant=minbase "$suite" "$tree" "$mirror" >"$log" 2>&1 || { tail -20 "$log" >&2; exit 1; }
