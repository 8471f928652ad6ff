#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a fixed budget, seeded from the project's own fixtures.
#   tools/fuzz.sh                 all targets, about 60 s in total (JIX_FUZZ_SECONDS sets the total)
#   tools/fuzz.sh JsonReaderFuzz  only the named targets
# Fails on a crash, a sanitizer report, a leak, a time-out or running out of memory; the input that did it is kept
# in build/fuzz/crashes/ (replay it with build/fuzz/bin/<Target> <file>). New coverage goes to build/fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

total_seconds=${JIX_FUZZ_SECONDS:-60}
tools/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 8

out=build/fuzz
mapfile -t entries < "$out/fuzz-targets.txt"
if [ $# -gt 0 ]; then
  wanted=" $* "
  selected=()
  for e in "${entries[@]}"; do [[ "$wanted" == *" ${e%% *} "* ]] && selected+=("$e"); done
  entries=("${selected[@]}")
fi
[ ${#entries[@]} -gt 0 ] || { echo "no fuzz target to run" >&2; exit 1; }
per_target=$(( total_seconds / ${#entries[@]} ))
[ "$per_target" -ge 5 ] || per_target=5

mkdir -p "$out/crashes"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
status=0
for e in "${entries[@]}"; do
  target=${e%% *}
  seeds=${e#* }
  corpus="$out/corpus/$target"
  seed_dir="$out/seeds/$target"
  mkdir -p "$corpus" "$seed_dir"
  [ "$seeds" = none ] || python3 Fuzz/seeds.py "$seeds" "$seed_dir"
  echo "=== fuzz $target: ${per_target} s"
  log="$out/$target.log"
  if "$out/bin/$target" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$out/crashes/$target-" "$corpus" "$seed_dir" >"$log" 2>&1; then
    # libFuzzer's own summary: inputs tried, speed, coverage reached.
    grep -E '^(stat::|#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$log" || tail -n 5 "$log"
  else
    status=1
    tail -n 60 "$log"
    echo "=== fuzz $target FAILED; the input is kept in $out/crashes/:" >&2
    ls -1 "$out/crashes" | grep "^$target-" >&2 || true
  fi
done
exit $status
