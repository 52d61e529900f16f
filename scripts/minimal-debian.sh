#!/bin/bash
# Makes a minimal Debian 12 in TREE with debootstrap, from the same Debian mirror as this
# machine's own package sources; on failure shows the end of debootstrap's log. Needs root.
#   minimal-debian.sh TREE
set -euo pipefail
tree=$1
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
         grep -v security | head -1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list)

echo "A minimal Debian 12 from $mirror:"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
debootstrap --variant=minbase bookworm "$tree" "$mirror" >"$log" 2>&1 || { tail -20 "$log" >&2; exit 1; }
