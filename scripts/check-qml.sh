#!/usr/bin/env bash
# Fails on any qmllint warning from our QML modules. It reads the modules' type descriptions from
# the release build, so it runs after that build (scripts/test.sh does so); a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
# -k 0: every module reports, not only the first with a warning.
cmake --build --preset release --target all_qmllint -- -k 0
echo "QML: no qmllint warnings."
