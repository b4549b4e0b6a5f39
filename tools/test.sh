#!/usr/bin/env bash
# Builds korvanel plainly, as users get it (Release) and with AddressSanitizer
# and UndefinedBehaviorSanitizer, warnings as errors in each, and runs every
# test in all three builds; then builds the libFuzzer targets with clang and
# runs each one briefly. It ends by listing every test that skipped, and why
# (tools/skipped_tests.py); under CI (CI=true) a skip fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --tests

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANEL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVANEL_SANITIZE=ON -DKORVANEL_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKORVANEL_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKORVANEL_FUZZ=ON -DKORVANEL_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_patcher fuzz_maker fuzz_buffered

# Each run's report, for the list of skips; the list comes also after a
# failure, for the runs that got that far.
builds=(build build-sanitize build-release build-fuzz)
reports=()
for tree in "${builds[@]}"; do
  rm -f "$tree/ctest-report.xml"
  reports+=("$tree/ctest-report.xml")
done
trap 'tools/skipped_tests.py "${reports[@]}" || exit 1' EXIT

run_tests() { ctest --output-on-failure -j "$jobs" --output-junit ctest-report.xml "$@"; }
run_tests --test-dir build
run_tests --test-dir build-sanitize
run_tests --test-dir build-release
run_tests --test-dir build-fuzz -R '^fuzz\.'
