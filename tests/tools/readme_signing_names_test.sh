#!/usr/bin/env bash
# The README's signing examples name files DOS can run: every .EXE file the
# section names (the files its commands read and write) is made from
# examples/ as a patch executable of that name and run in DOSBox through
# tools/dosbox-run.sh, which fails when DOS cannot run a name ("Illegal
# command" for one that is not 8.3); each must patch its copy of TOOL.EXE.
#
#   readme_signing_names_test.sh SOURCE_DIR MAKER SCRATCH
#
# MAKER is the maker whose patch executables run on DOS (build/korvanel).
# Exits with 77 (skipped) when dosbox is not installed.
set -euo pipefail
source_dir=$1 maker=$2 scratch=$3
command -v dosbox >/dev/null || { echo "SKIP: dosbox is not installed"; exit 77; }

# The names, from the signing section.
names=$(awk '/^## Signing a patch executable$/ { inside = 1; next }
             inside && /^## / { exit }
             inside { print }' "$source_dir/README.md" |
        grep -oE '[A-Za-z0-9_~-]+\.EXE' | sort -u)
[ -n "$names" ] || { echo "FAIL: no file names in the README's signing examples"; exit 1; }
failures=0
for name in $names; do
  rm -rf "$scratch"
  mkdir -p "$scratch"
  cp "$source_dir/examples/TOOL.EXE" "$scratch/"
  printf 'TOOL.EXE\ninfo\n%s\n' "$name" > "$scratch/answers.txt"
  (cd "$scratch" && "$maker" "$source_dir/examples/fix.ips" < answers.txt > maker.txt) ||
    { echo "FAIL: the maker did not write $name"; failures=$((failures + 1)); continue; }
  rm "$scratch/answers.txt" "$scratch/maker.txt"
  status=0
  output=$("$source_dir/tools/dosbox-run.sh" "$scratch" "$name" 2>&1) || status=$?
  case "$status:$output" in
    0:*"File patched sucessfully!"*) ;;
    *) echo "FAIL: $name in DOSBox (status $status): $output"; failures=$((failures + 1)) ;;
  esac
done
[ "$failures" -eq 0 ] && echo "ok: $(echo $names)"
exit $((failures != 0))
