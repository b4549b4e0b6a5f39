#!/usr/bin/env bash
# The README's byte-for-byte sample of the Patcher's output (the block after
# "Written as C escapes:") is what a patch executable really prints: the
# native maker makes the README's patch from examples/, the patch executable
# runs beside a copy of examples/TOOL.EXE, and its output, written the
# README's way (\r\n at each line end, \0 for a NUL, <n spaces> for the
# padding behind a NUL), must equal the block.
#
#   readme_sample_test.sh SOURCE_DIR NATIVE_MAKER SCRATCH
set -euo pipefail
source_dir=$1 maker=$2 scratch=$3

rm -rf "$scratch"
mkdir -p "$scratch"
cp "$source_dir/examples/TOOL.EXE" "$scratch/"
(cd "$scratch" && "$maker" "$source_dir/examples/fix.ips" < "$source_dir/examples/answers.txt" \
   > maker.txt)
(cd "$scratch" && ./NEWTOOL.EXE > patcher.bin)

expected=$(awk '/Written as C escapes:$/ { found = 1; next }
                found && /^```$/ { if (inside) exit; inside = 1; next }
                inside { print }' "$source_dir/README.md")
[ -n "$expected" ] || { echo "FAIL: no byte-for-byte sample in README.md"; exit 1; }
actual=$(perl -0777 -pe 's/\0( +)(?=\r\n)/"\\0<" . length($1) . " spaces>"/ge;
                        s/\0/\\0/g; s/\r\n/\\r\\n\n/g' "$scratch/patcher.bin")
if [ "$actual" != "$expected" ]; then
  echo "FAIL: the README's sample differs from the Patcher's output:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "ok"
