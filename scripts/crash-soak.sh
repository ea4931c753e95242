#!/usr/bin/env bash
# Kills receivers, saves and senders with SIGKILL at random moments for many rounds (default
# 300) and checks after each that the next start leaves nothing hidden behind and every item on
# the Shelf whole. Runs in a loopback-only network namespace like the tests.
#   scripts/crash-soak.sh [ROUNDS] [SEED]      (after a release build: cmake --build build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tests="${ZEPHLORA_BUILD:-$root/build/release}/tests/integration/zephlora_integration_tests"
[ -x "$tests" ] || { echo "build the integration tests first: $tests" >&2; exit 1; }
export ZEPHLORA_CRASH_ROUNDS="${1:-300}"
export ZEPHLORA_CRASH_SEED="${2:-$RANDOM$RANDOM}"
echo "rounds $ZEPHLORA_CRASH_ROUNDS, seed $ZEPHLORA_CRASH_SEED"
exec "$root/tests/run-isolated.sh" "$tests" --gtest_filter='CrashLeftovers.*'
