#!/usr/bin/env bash
# Installs, builds and runs every test: unit and integration tests in a release build, then the
# same tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the platform,
# protocol, sender and receiver tests under ThreadSanitizer.
# Each test program runs in a network namespace of its own with only loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

bash scripts/build.sh release
ctest --preset release -j "$jobs"

bash scripts/build.sh sanitize
ctest --preset sanitize -j "$jobs"

bash scripts/build.sh tsan
ctest --preset tsan -j "$jobs"
