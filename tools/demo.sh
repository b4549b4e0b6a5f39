#!/usr/bin/env bash
# The road of one patch: builds korvanel, makes patch executables from the
# bundled example IPS file with scripted answers, runs them beside copies of
# the example target (the DOS and Windows one in DOSBox and under wine, when
# they are installed), and shows the target before and after. It installs
# and builds only what that needs: no tests (tools/test.sh installs and builds
# those), in a build tree of its own, build-demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKORVANEL_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null

work=build-demo/demo
rm -rf "$work"
mkdir -p "$work/dos" "$work/windows" "$work/linux"
cp examples/TOOL.EXE "$work/dos/"
cp examples/TOOL.EXE "$work/windows/"
cp examples/TOOL.EXE "$work/linux/"
echo "== TOOL.EXE before"
cat examples/TOOL.EXE

echo "== korvanel fix.ips (answers from examples/answers.txt): a patch executable for DOS and Windows"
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

if command -v wine >/dev/null; then
  echo "== the same NEWTOOL.EXE under wine, as Windows runs it"
  cp "$work/dos/NEWTOOL.EXE" "$work/windows/"
  # A private wine prefix and home in the build tree; output into a file, as
  # wine's service processes would hold a pipe open.
  (cd "$work/windows" &&
   env -u DISPLAY WINEPREFIX="$PWD/prefix" WINEARCH=win32 HOME="$PWD/home" WINEDEBUG=-all \
       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winevdm.exe=d" \
       wine NEWTOOL.EXE > out.txt 2> wine.log; cat out.txt)
  echo "== TOOL.EXE after, patched under wine"
  cat "$work/windows/TOOL.EXE"
fi

echo "== korvanel-native fix.ips: the same patch for this machine"
(cd "$work/linux" && ../../korvanel-native ../../../examples/fix.ips < ../../../examples/answers.txt)
echo
echo "== ./NEWTOOL.EXE"
(cd "$work/linux" && ./NEWTOOL.EXE)
echo "== TOOL.EXE after"
cat "$work/linux/TOOL.EXE"
