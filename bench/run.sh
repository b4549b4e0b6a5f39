#!/usr/bin/env bash
# Benchmark of the native Patcher and maker against cp and cat.
#
#   bench/run.sh [--runs N] [--seed S]
#
# Builds korvanel in Release into build-bench/ (without the tests), builds the
# small process-spawning helper that takes the times and peak resident sets,
# generates every input from a fixed seed under build-bench/bench-data/ and
# prints one table of medians (7 runs unless --runs says otherwise). Nothing
# here is a test; nothing is downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
exec python3 bench/bench.py "$build" "$@"
