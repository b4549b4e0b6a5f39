#!/usr/bin/env bash
# The road of one patch: builds korvanel, makes patch executables from the
# bundled example IPS file with scripted answers, runs them beside copies of
# the example target (the DOS one in DOSBox, when it is installed), and shows
# the target before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

work=build/demo
rm -rf "$work"
mkdir -p "$work/dos" "$work/linux"
cp examples/TOOL.EXE "$work/dos/"
cp examples/TOOL.EXE "$work/linux/"
echo "== TOOL.EXE before"
cat examples/TOOL.EXE

echo "== korvanel fix.ips (answers from examples/answers.txt): a DOS patch executable"
(cd "$work/dos" && ../../korvanel ../../../examples/fix.ips < ../../../examples/answers.txt)
echo
if command -v dosbox >/dev/null; then
  echo "== NEWTOOL.EXE in DOSBox"
  tools/dosbox-run.sh "$work/dos" NEWTOOL.EXE
  echo "== TOOL.EXE after, patched in DOSBox"
  cat "$work/dos/TOOL.EXE"
else
  echo "(dosbox is not installed: $work/dos/NEWTOOL.EXE is left for a DOS machine)"
fi

echo "== korvanel-native fix.ips: the same patch for this machine"
(cd "$work/linux" && ../../korvanel-native ../../../examples/fix.ips < ../../../examples/answers.txt)
echo
echo "== ./NEWTOOL.EXE"
(cd "$work/linux" && ./NEWTOOL.EXE)
echo "== TOOL.EXE after"
cat "$work/linux/TOOL.EXE"
