#!/usr/bin/env bash
# Installs the Debian packages it needs, builds zephlora, installs it for this user into ~/.local
# (scripts/install.sh says what went where) and runs it: the tray application when there is a
# display, else the receiver on its own, which prints its port and then every arrival (Ctrl-C
# stops it). Any arguments are passed to zephlora instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
if [ "$#" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  set -- receive
fi
exec "${PREFIX:-$HOME/.local}/bin/zephlora" "$@"
