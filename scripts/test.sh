#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. With QB_MACHINE_CHECK=1 (CI) the run also fails
# when the tests changed an account, a group or a mode of the machine (scripts/machine_state.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
preset="${1:-default}"
bash scripts/build.sh "$preset"
# Many tests spend part of their time waiting (on a child process, a socket, a disk flush): one job more
# than processors keeps them busy. Every test holds on a fully loaded machine.
jobs=$(($(nproc) + 1))
if [ "${QB_MACHINE_CHECK:-0}" != 1 ]; then
  exec ctest --preset "$preset" -j "$jobs"
fi
state="$(mktemp -d /tmp/qb-state.XXXXXX)"
trap 'rm -rf "$state"' EXIT
bash scripts/machine_state.sh > "$state/before"
code=0
ctest --preset "$preset" -j "$jobs" || code=$?
bash scripts/machine_state.sh > "$state/after"
if ! diff -u "$state/before" "$state/after" > "$state/diff"; then
  echo "The test run changed the machine (accounts, groups or modes):" >&2
  cat "$state/diff" >&2
  [ "$code" -ne 0 ] || code=1
fi
exit "$code"
