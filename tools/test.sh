#!/usr/bin/env bash
# Sets up the machine, builds and runs the test suites.
#   tools/test.sh                  presets test and asan (the shipping module is built and tested in both)
#   tools/test.sh test             one preset
#   tools/test.sh test -R XMPP     extra arguments go to ctest (here: only the XMPP suite)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

presets=()
while [ $# -gt 0 ] && [[ "$1" != -* ]]; do presets+=("$1"); shift; done
[ ${#presets[@]} -gt 0 ] || presets=(test asan)

jobs=$(nproc)
status=0
for preset in "${presets[@]}"; do
  echo "=== preset $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== preset $preset: tests"
  ctest --preset "$preset" -j 8 "$@" || status=1
done
exit $status
