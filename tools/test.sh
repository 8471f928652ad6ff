#!/usr/bin/env bash
# Sets up the machine, checks the formatting, builds and runs the test suites.
#   tools/test.sh                  presets test and asan (the shipping module is built and tested in both), and tsan
#                                  (the suites whose code crosses threads, under ThreadSanitizer)
#   tools/test.sh test             one preset
#   tools/test.sh test -R XMPP     extra arguments go to ctest (here: only the XMPP suite)
#   JOBS=N tools/test.sh           build with N jobs (default: all cores) and run up to N suites at once (at most 8)
set -euo pipefail
cd "$(dirname "$0")/.."

stage_start=$SECONDS
stage() { # prints how long the previous stage took, then names the next one
  [ -z "${stage_name:-}" ] || echo "=== $stage_name: $((SECONDS - stage_start)) s"
  stage_name="$1"; stage_start=$SECONDS
  [ -z "$1" ] || echo "=== $1"
}

stage "setup"
tools/setup.sh
stage "format check"
status=0
tools/format.sh --check || status=1

presets=()
while [ $# -gt 0 ] && [[ "$1" != -* ]]; do presets+=("$1"); shift; done
[ ${#presets[@]} -gt 0 ] || presets=(test asan tsan)

# A full disk shows up as a compiler failure deep in the build's output; say it first.
mkdir -p build
free_gb=$(df -Pk build | awk 'NR == 2 { print int($4 / 1048576) }')
if [ "${free_gb:-0}" -lt $((5 * ${#presets[@]})) ]; then
  echo "test.sh: warning: only ${free_gb} GB free for build/; a preset's build folder takes up to about 5 GB" >&2
fi

jobs=${JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: JOBS=$jobs is not a number of jobs" >&2; exit 2; }
test_jobs=$((jobs < 8 ? jobs : 8))
for preset in "${presets[@]}"; do
  stage "preset $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  stage "preset $preset: tests"
  ctest --preset "$preset" -j "$test_jobs" "$@" || status=1
done
stage ""
echo "=== total: ${SECONDS} s"
exit $status
