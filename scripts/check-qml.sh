#!/usr/bin/env bash
# Fails on any qmllint warning from our QML modules. It reads the modules' type descriptions from
# the release build, so it runs after that build (scripts/test.sh does so); a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset release --target all_qmllint
echo "QML: no qmllint warnings."
