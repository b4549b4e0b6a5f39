#!/usr/bin/env bash
# The road of one patch: builds korvanel, makes a patch executable from the
# bundled example IPS file with scripted answers, runs it beside a copy of the
# example target, and shows the target before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

work=build/demo
rm -rf "$work"
mkdir -p "$work"
cp examples/TOOL.EXE "$work/"
echo "== TOOL.EXE before"
cat "$work/TOOL.EXE"

echo "== korvanel-native fix.ips (answers from examples/answers.txt)"
(cd "$work" && ../korvanel-native ../../examples/fix.ips < ../../examples/answers.txt)
echo
echo "== ./NEWTOOL.EXE"
(cd "$work" && ./NEWTOOL.EXE)
echo "== TOOL.EXE after"
cat "$work/TOOL.EXE"
