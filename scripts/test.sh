#!/usr/bin/env bash
# Installs, checks formatting and layering, builds and runs every test: unit and integration
# tests in a release build (where warnings are errors, and so are qmllint's) and a check of its
# Debian package, then the same tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the platform, protocol, shelf, sender, receiver and send window tests under ThreadSanitizer, and
# a short run of every fuzz target (about a minute in all; scripts/fuzz.sh runs them for long).
# Each test program runs in a network namespace of its own with only loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

bash scripts/setup.sh
bash scripts/check.sh

bash scripts/build.sh release
bash scripts/check-qml.sh
ctest --preset release -j "$jobs"
# The Debian package of that build: its files, its dependencies, its program runs.
bash scripts/check-package.sh build/release

bash scripts/build.sh sanitize
ctest --preset sanitize -j "$jobs"

bash scripts/build.sh tsan
ctest --preset tsan -j "$jobs"

bash scripts/build.sh fuzz
ZEPHLORA_FUZZ_SECONDS=7 ctest --preset fuzz -j 2
