#!/bin/sh
# run-fuzzer.sh FUZZER SEEDS WORKDIR [libFuzzer flags...]
# Runs the fuzzer over a corpus in WORKDIR/corpus (created on first use, new
# inputs are added to it; FUZZ_FRESH=1 starts it empty) seeded from SEEDS.
# Crashes, leaks and hangs (-timeout seconds per input) are written to
# WORKDIR/artifacts and fail the run; the final statistics are printed.
set -u
fuzzer=$1 seeds=$2 work=$3
shift 3
if [ "${FUZZ_FRESH:-1}" = 1 ]; then rm -rf "$work"; fi
mkdir -p "$work/corpus" "$work/artifacts"
# The fuzzer works in a private directory of its own: absolute paths only.
seeds=$(cd "$seeds" && pwd) work=$(cd "$work" && pwd)
fuzzer=$(cd "$(dirname "$fuzzer")" && pwd)/$(basename "$fuzzer")
"$fuzzer" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds" >"$work/log" 2>&1
rc=$?
grep -E '^(#[0-9]+.*DONE|Done [0-9]+ runs|stat::)' "$work/log"
if [ $rc -ne 0 ]; then
  tail -n 60 "$work/log"
  echo "fuzzer failed (exit $rc); inputs in $work/artifacts" >&2
fi
exit $rc
