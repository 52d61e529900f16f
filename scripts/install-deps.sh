#!/bin/bash
# Installs the Debian packages Vistrello needs to build, run and test, if any is missing.
set -euo pipefail

packages=(
  g++ cmake make
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs libwebp-dev libswscale-dev
  libavcodec-dev libavformat-dev libavutil-dev ffmpeg libpulse-dev pulseaudio gstreamer1.0-pulseaudio
  libx11-dev libxtst-dev libxres-dev libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxrandr-dev
  libreoffice-impress libreoffice-dev libreoffice-gtk3
  libgsf-1-dev libxml2-dev libfontconfig-dev pkg-config libmicrohttpd-dev libarchive-dev libcurl4-openssl-dev libhiredis-dev
  libgtest-dev libgmock-dev
  xvfb xauth openbox xdotool x11-utils x11-xserver-utils xclip wmctrl imagemagick
  fonts-liberation2 fonts-dejavu-core fonts-crosextra-carlito fonts-crosextra-caladea fonts-noto-cjk
  sway xwayland grim wl-clipboard mutter kwin-wayland dbus dbus-x11
  python3 python3-uno python3-yaml procps tmux mount bubblewrap
  dpkg-dev file lintian desktop-file-utils appstream debootstrap podman catatonit runc systemd
)

# What differs between the releases: the office's KDE integration (Plasma 5 on Debian 12,
# 6 on Debian 13).
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
case "$release" in
  12) packages+=(libreoffice-kf5) ;;
  *) packages+=(libreoffice-kf6) ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
