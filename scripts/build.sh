#!/usr/bin/env bash
# Configures and builds one preset (default when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
# Let clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
[ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
# QB_JOBS holds the build down when several builds share the machine.
cmake --build --preset "$preset" -j "${QB_JOBS:-$(nproc)}"
