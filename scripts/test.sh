#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Under CI=true (as .ci/run runs it) the build is the
# "ci" preset (no benchmarks, line tables only) and the run also fails when the tests changed an account, a
# group or a mode of the machine (scripts/machine_state.sh); a preset named as the first argument, or
# QB_MACHINE_CHECK=0/1, overrides either.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
under_ci=0
[ "${CI:-}" = true ] && under_ci=1
default_preset=default
[ "$under_ci" = 1 ] && default_preset=ci
preset="${1:-$default_preset}"
QB_MACHINE_CHECK="${QB_MACHINE_CHECK:-$under_ci}"
bash scripts/build.sh "$preset"
# The working tests take a slot of the resource "cpus" each: one slot per processor, and one more, since
# they too wait now and then (on a child process, a socket, a disk flush). The waiting tests (label
# "waits": processors on their timers, time-outs, restarts) take none and run beside them, up to
# QB_WAITING_JOBS at once. Every test holds on a fully loaded machine.
cpus=$(($(nproc) + 1))
waiting="${QB_WAITING_JOBS:-$(($(nproc) + 4))}"
spec="$PWD/build/$preset/test-run/cpus.json"
mkdir -p "$(dirname "$spec")"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}]}]}\n' "$cpus" > "$spec"
run_tests() { ctest --preset "$preset" -j "$((cpus + waiting))" --resource-spec-file "$spec"; }
if [ "${QB_MACHINE_CHECK:-0}" != 1 ]; then
  run_tests
  exit
fi
state="$(mktemp -d /tmp/qb-state.XXXXXX)"
trap 'rm -rf "$state"' EXIT
bash scripts/machine_state.sh > "$state/before"
code=0
run_tests || code=$?
bash scripts/machine_state.sh > "$state/after"
if ! diff -u "$state/before" "$state/after" > "$state/diff"; then
  echo "The test run changed the machine (accounts, groups or modes):" >&2
  cat "$state/diff" >&2
  [ "$code" -ne 0 ] || code=1
fi
exit "$code"
