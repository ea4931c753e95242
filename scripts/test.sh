#!/usr/bin/env bash
# Installs, builds and runs every test: unit and integration tests in a release build and a check
# of its Debian package, then the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
# Each test program runs in a network namespace of its own with only loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

bash scripts/build.sh release
ctest --preset release -j "$jobs"
# The Debian package of that build: its files, its dependencies, its program runs.
bash scripts/check-package.sh build/release

bash scripts/build.sh sanitize
ctest --preset sanitize -j "$jobs"
