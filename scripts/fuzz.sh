#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer, UBSan) and runs
# them for long: each target keeps the inputs it found in build/fuzz/corpus/NAME between runs.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [NAME...]   run (default 600 s each, every target)
#   scripts/fuzz.sh seeds                            rewrite fuzz/corpus from the encoders
#
# ZEPHLORA_FUZZ_PARALLEL targets run at once (default 3). A failing input is saved as
# build/fuzz/findings/NAME-crash-...; make it a regression case: copy it into
# fuzz/regressions/NAME/ and add a unit test for the fault.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh fuzz
build=build/fuzz
if [ "${1:-}" = seeds ]; then
    exec "$build/fuzz/zephlora_fuzz_seeds" fuzz/corpus
fi
seconds="${1:-600}"
shift || true
names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
    for program in "$build"/fuzz/fuzz_*; do
        names+=("$(basename "$program" | sed 's/^fuzz_//')")
    done
fi
parallel="${ZEPHLORA_FUZZ_PARALLEL:-3}"
mkdir -p "$build/findings" "$build/logs"
# The same leaks inside system libraries as in the tests (OpenSSL's per-thread state).
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

run() {
    local name=$1
    local dirs=("$build/corpus/$name" "fuzz/corpus/$name")
    [ -d "fuzz/regressions/$name" ] && dirs+=("fuzz/regressions/$name")
    mkdir -p "$build/corpus/$name"
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "${dirs[@]}" \
        >"$build/logs/$name.log" 2>&1 || true
    # One line per target: executions, speed, coverage (cov: edges, ft: features), corpus.
    local done_line execs speed
    done_line=$(grep -E '^#[0-9]+.*cov: ' "$build/logs/$name.log" | tail -1 || true)
    execs=$(grep -m1 'stat::number_of_executed_units' "$build/logs/$name.log" | awk '{print $2}')
    speed=$(grep -m1 'stat::average_exec_per_sec' "$build/logs/$name.log" | awk '{print $2}')
    printf '%-18s execs=%-10s exec/s=%-7s %s\n' "$name" "${execs:-?}" "${speed:-?}" \
        "$(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+' || echo 'no coverage line: see the log')"
}

running=0
for name in "${names[@]}"; do
    run "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait
shopt -s nullglob
findings=("$build"/findings/*)
if [ "${#findings[@]}" -gt 0 ]; then
    echo "Findings (see $build/logs):"
    printf '  %s\n' "${findings[@]}"
    exit 1
fi
