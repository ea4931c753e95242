#!/usr/bin/env bash
# Installs every Debian package that building and testing zephlora needs.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools
  libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libavahi-client-dev libavahi-core-dev libavahi-common-dev
  libplist-dev libqrencode-dev libxcb1-dev
  qt6-declarative-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qt-labs-folderlistmodel qml6-module-qtmultimedia
  qml6-module-qtquick-shapes qml6-module-qtqml-models
  # the QtQml module's type descriptions, which qmllint reads (Timer, Connections, Qt.*)
  qml6-module-qtqml
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpoppler-qt6-dev
  xvfb xauth libgl1-mesa-dri imagemagick xdotool ffmpeg xcompmgr trayer
  iproute2 util-linux openssl coreutils dbus-daemon avahi-daemon
  clang libclang-rt-dev llvm
  # command line: completions tried in the real shells, man page, package check
  zsh fish groff-base bsdextrautils dpkg-dev file
  # benchmarks only: the yardsticks they compare with, and file systems that clone
  iperf3 openssh-client openssh-server btrfs-progs xfsprogs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
