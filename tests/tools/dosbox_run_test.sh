#!/usr/bin/env bash
# tools/dosbox-run.sh leaves the user's directory as the command left it:
# files of the names it once used for itself (OUT.TXT, RC.TXT, RUN.BAT,
# .dosbox-home) are the user's and stay as they were, while the command's own
# output and return code still come back, and what the command writes still
# lands in the directory.
#
#   dosbox_run_test.sh TOOLS_DIR KORVANEL.EXE SCRATCH
#
# Exits with 77 (skipped) when dosbox is not installed.
set -euo pipefail
tools=$1 maker=$2 scratch=$3
command -v dosbox >/dev/null || { echo "dosbox is not installed"; exit 77; }

rm -rf "$scratch"
dir="$scratch/user's dir"
mkdir -p "$dir/.dosbox-home"
cp "$maker" "$dir/KORVANEL.EXE"
printf 'my own output\r\n' > "$dir/OUT.TXT"
printf '42\r\n' > "$dir/RC.TXT"
printf '@ECHO my batch file\r\n' > "$dir/RUN.BAT"
printf 'kept\n' > "$dir/.dosbox-home/settings"
# The smallest IPS file: header, end marker.
printf 'PATCHEOF' > "$dir/FIX.IPS"
printf 'TOOL.EXE\r\ninfo\r\nNEW.EXE\r\n' > "$dir/ANSWERS.TXT"

# Every path under the directory with its type, mode and contents' digest.
snapshot() {
  (cd "$dir" && find . -printf '%p %y %m\n' | sort &&
   find . -type f -exec sha256sum {} + | sort -k 2)
}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Fails with `what` and the difference when the directory is not as before.
unchanged() {
  local now
  now=$(snapshot)
  [ "$now" = "$before" ] || fail "$1: $(diff <(echo "$before") <(echo "$now"))"
}

before=$(snapshot)
status=0
output=$("$tools/dosbox-run.sh" "$dir" 'KORVANEL.EXE') || status=$?
[ "$status" -eq 1 ] || fail "the maker's usage run returned $status, expected 1"
expected=$(printf 'Tessalon\r\n\r\nUsage: korvanel <ipsfile.ips>\r\n       korvanel <ipsfile.ips> <originalfile>\r\n\r\n')
[ "$output" = "$expected" ] || fail "output of the usage run: $(printf %s "$output" | od -c)"
unchanged "the usage run changed the directory"

# A command that writes a file of its own: that file is the only change.
status=0
output=$("$tools/dosbox-run.sh" "$dir" 'KORVANEL.EXE FIX.IPS < ANSWERS.TXT') || status=$?
[ "$status" -eq 0 ] || fail "the maker's run returned $status, expected 0"
case "$output" in
  *'EXE Patch "NEW.EXE" created.') ;;
  *) fail "output of the maker's run: $output" ;;
esac
[ -f "$dir/NEW.EXE" ] || fail "the maker's NEW.EXE is not in the directory"
rm -f "$dir/NEW.EXE"
unchanged "the maker's run changed more than NEW.EXE"

[ "$failures" -eq 0 ] && echo "ok"
exit $((failures != 0))
