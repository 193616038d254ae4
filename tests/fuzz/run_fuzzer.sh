#!/usr/bin/env bash
# Runs one fuzz target: every input of its corpus first (the seeds and the
# inputs that once made it fail), then fuzzing for SECONDS. What it finds
# and the new inputs it makes go to a scratch folder, never into the
# repository; a failing input is kept in FINDINGS when given. Prints one
# line: the target, its runs and executions per second.
#   run_fuzzer.sh BINARY CORPUS SECONDS [FINDINGS]
# Exit status 0 when nothing was found; 77 (a test's skip) when the target
# was not built, except with CI=true, where that fails.
set -uo pipefail
binary=$1
corpus=$2
seconds=$3
findings=${4:-}
name=$(basename "$binary")

if [ ! -x "$binary" ]; then
    echo "$name: no está construido (scripts/test lo construye con clang en build/fuzzers)" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
scratch=$(mktemp -d "/tmp/$name.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/new"

# Each input at most 25 s; memory within 2 GiB; Qt's texts in UTF-8.
LC_ALL=C.UTF-8 "$binary" "$scratch/new" "$corpus" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -artifact_prefix="$scratch/" -print_final_stats=1 \
    >"$scratch/log" 2>&1
status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log" | tail -n 1)
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$scratch/log" | tail -n 1)
slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$scratch/log" | tail -n 1)
# An input slower than 10 s is only named (a stored hash may ask for a
# million rounds); one past -timeout fails like a crash.
found=$(find "$scratch" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | sort)
if [ "$status" -eq 0 ] && [ -z "$found" ]; then
    printf '%s: %s runs in %s s, %s exec/s, slowest input %s s, nothing found\n' "$name" \
        "${runs:-?}" "$seconds" "${speed:-?}" "${slowest:-?}"
    exit 0
fi
tail -n 60 "$scratch/log"
printf '%s: FAILED after %s runs (status %s)\n' "$name" "${runs:-?}" "$status"
if [ -n "$findings" ] && [ -n "$found" ]; then
    mkdir -p "$findings"
    cp $found "$findings/"
    echo "the input is kept in $findings: once fixed, add it to $corpus"
fi
exit 1
