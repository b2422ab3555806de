#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh default
if [ -x build/default/processor/brindle ]; then
  exec bash scripts/run-demo.sh
fi
echo "Built the shared library, tests and benchmarks under build/default."
echo "The processor (brindle) is not built yet, so there is no main job to run."
