#!/usr/bin/env bash
# Installs, builds and runs zephlora: the tray application when there is a display, else the
# receiver on its own, which prints its port and then every arrival (Ctrl-C stops it).
# Any arguments are passed to zephlora instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
if [ "$#" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  set -- receive
fi
exec build/release/src/app/zephlora "$@"
