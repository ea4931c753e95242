#!/usr/bin/env bash
# Installs, builds and runs zephlora. Without arguments it runs the receiver, which prints its
# port and then every arrival; stop it with Ctrl-C. Any arguments are passed to zephlora.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
if [ "$#" -eq 0 ]; then
  set -- receive
fi
exec build/release/src/app/zephlora "$@"
