#!/usr/bin/env bash
# Runs the benchmark programs of the test preset (build it first: cmake --build --preset test).
#   tools/bench.sh              every program in full, printing its figures
#   tools/bench.sh --smoke      every program once and briefly, as CI does: the shortest minimum time and one
#                               repetition where a program leaves them to the command line, one round of HttpBench.
#                               A program that exits with an error, reports "ERROR OCCURRED" or runs past 5 minutes
#                               fails the run; no figure is judged.
#   tools/bench.sh --smoke JsonBench TickBench    only these programs
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
bin=build/test/bin
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  for f in Bench/*.cmake; do programs+=("$(basename "$f" .cmake)"); done
fi

status=0
total_start=$SECONDS
for program in "${programs[@]}"; do
  if [ ! -x "$bin/$program" ]; then
    echo "=== $program: not built ($bin/$program)" >&2
    status=1
    continue
  fi
  start=$SECONDS
  if [ $smoke -eq 1 ]; then
    log=$(mktemp /tmp/jix-bench-smoke.XXXXXX)
    rc=0
    JIX_HTTPBENCH_ROUNDS=1 timeout 300 "$bin/$program" --benchmark_min_time=0.001 --benchmark_repetitions=1 \
      >"$log" 2>&1 || rc=$?
    if [ $rc -ne 0 ] || grep -q "ERROR OCCURRED" "$log"; then
      echo "=== $program: FAILED (exit status $rc) after $((SECONDS - start)) s; its output:" >&2
      cat "$log" >&2
      status=1
    else
      echo "=== $program: ran, $((SECONDS - start)) s"
    fi
    rm -f "$log"
  else
    echo "=== $program"
    "$bin/$program" || status=1
  fi
done
echo "=== benchmarks: $((SECONDS - total_start)) s"
exit $status
