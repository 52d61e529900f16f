#!/bin/bash
# Makes the container image localhost/vistrello-server:latest and :VERSION from a minimal
# Debian 13 (LibreOffice 25.2), or of --debian 12 (7.4), with the project's packages of that
# release and fonts installed (debootstrap, then podman import: no image is pulled from
# anywhere). It runs vistrello-server as an unprivileged user under catatonit, which
# reaps what the offices leave; the container is the offices' sandbox. Needs root.
#   image.sh [--debian RELEASE] [PACKAGE.deb SERVER-PACKAGE.deb]
# Without them it takes those of the release: build-package/ for this machine's own (made
# first by scripts/package.sh where there are none yet), else build-debianRELEASE/, made
# in a Debian of that release by scripts/in-debian.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "image.sh needs root" >&2; exit 1; }
release=13
if [ "${1:-}" = --debian ]; then
  release=$2
  shift 2
fi
packages=$root/build-package
if [ "$release" != "$(. /etc/os-release && echo "$VERSION_ID")" ]; then
  packages=$root/build-debian$release
fi
if [ $# -eq 0 ] && ! compgen -G "$packages/vistrello-server_*~deb${release}_*.deb" >/dev/null; then
  echo "image.sh: no package of Debian $release in $packages yet: making it" >&2
  if [ "$packages" = "$root/build-package" ]; then
    "$root/scripts/package.sh"
  else
    "$root/scripts/in-debian.sh" "$release" \
      bash -c 'scripts/package.sh >/dev/null && cp build-package/*.deb /out/'
  fi
fi
deb=$(realpath "${1:-$(ls "$packages"/vistrello_*~deb"${release}"_*.deb)}")
server=$(realpath "${2:-$(ls "$packages"/vistrello-server_*~deb"${release}"_*.deb)}")
# An image's tag takes no "~": 1.1.0.1~deb12 is tagged 1.1.0.1-deb12.
version=$(dpkg-deb -f "$deb" Version)
version=${version//\~/-}

tree=$(mktemp -d /var/tmp/vistrello-image.XXXXXX)
trap 'rm -rf --one-file-system "$tree"' EXIT
in_tree() { chroot "$tree" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

"$root/scripts/minimal-debian.sh" "$tree" "$release"
# Nothing of documentation, and no recommends.
cat >"$tree/etc/dpkg/dpkg.cfg.d/no-documentation" <<'DPKG'
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
path-include=/usr/share/locale/locale.alias
path-exclude=/usr/share/help/*
DPKG
cp "$deb" "$server" "$tree/tmp/"
in_tree apt-get update -qq
# Fonts for real decks: the office's own families and the metric-compatible ones of the
# usual presentation fonts (Arial, Times, Courier, Calibri, Cambria). redis-server for the
# Kustomize base's job store, which runs this image too.
in_tree env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" "/tmp/$(basename "$server")" catatonit fonts-liberation2 fonts-dejavu-core \
  fonts-crosextra-carlito fonts-crosextra-caladea fonts-noto-cjk redis-server >/dev/null
in_tree groupadd --gid 10001 vistrello
in_tree useradd --uid 10001 --gid 10001 --home-dir /scratch --no-create-home \
  --shell /usr/sbin/nologin vistrello
install -d -m 0700 -o 10001 -g 10001 "$tree/scratch"
in_tree apt-get clean
rm -rf "$tree"/var/lib/apt/lists/* "$tree"/tmp/* "$tree"/var/log/* "$tree"/var/cache/debconf/*-old
# What debootstrap installed before the exclusions.
rm -rf "$tree"/usr/share/man/* "$tree"/usr/share/info/*
find "$tree/usr/share/locale" -mindepth 1 -maxdepth 1 ! -name locale.alias -exec rm -rf {} +
find "$tree/usr/share/doc" -type f ! -name copyright -delete

echo "The image localhost/vistrello-server:$version:"
tar -C "$tree" --numeric-owner -cf - . |
  podman import --quiet \
    --change 'USER 10001:10001' \
    --change 'WORKDIR /scratch' \
    --change 'ENV HOME=/scratch' \
    --change 'ENV XDG_CACHE_HOME=/scratch/cache' \
    --change 'EXPOSE 8080' \
    --change 'STOPSIGNAL SIGTERM' \
    --change 'ENTRYPOINT ["/usr/bin/catatonit", "--", "/usr/bin/vistrello-server"]' \
    --change 'CMD ["--listen", "0.0.0.0:8080", "--sandbox", "container"]' \
    - "localhost/vistrello-server:$version" >/dev/null
podman tag "localhost/vistrello-server:$version" localhost/vistrello-server:latest
podman image inspect --format '{{.Size}}' localhost/vistrello-server:latest |
  awk '{printf "  %.0f MiB\n", $1 / 1048576}'
