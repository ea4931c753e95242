#!/bin/sh
# Runs one fuzz target briefly (ZEPHLORA_FUZZ_SECONDS, default 7) over its seeds and its past
# findings. New inputs go to a temporary folder; an input that fails is kept in the working
# folder as fuzz-NAME-crash-... and the run fails.
# Usage: run-target.sh PROGRAM NAME
set -eu
program=$1
name=$2
seconds=${ZEPHLORA_FUZZ_SECONDS:-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set -- "$here/corpus/$name"
[ -d "$here/regressions/$name" ] && set -- "$@" "$here/regressions/$name"
# The same leaks inside system libraries as in the tests (OpenSSL's per-thread state).
export LSAN_OPTIONS="suppressions=$here/../tests/lsan.supp:print_suppressions=0"
"$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$PWD/fuzz-$name-" "$work" "$@"
