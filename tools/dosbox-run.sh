#!/usr/bin/env bash
# Runs one DOS command line headless in DOSBox, with DIR mounted as drive C:
# and made the current directory, prints what the command wrote to standard
# output, and exits with the DOS program's return code.
#
#   tools/dosbox-run.sh DIR 'NEWTOOL.EXE'
#
# Needs the dosbox program (Debian package dosbox). No window opens and
# nothing is written under $HOME: DOSBox gets a home of its own in DIR.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 DIR 'COMMAND LINE'" >&2
  exit 2
fi
dir=$(cd "$1" && pwd)
conf="$(cd "$(dirname "$0")/.." && pwd)/tests/platform/dos/dosbox.conf"

# ERRORLEVEL n is true for every code >= n, so the last line that is true
# names the exact code.
{
  printf '@ECHO OFF\r\n%s > OUT.TXT\r\nSET RC=0\r\n' "$2"
  for code in $(seq 1 255); do printf 'IF ERRORLEVEL %d SET RC=%d\r\n' "$code" "$code"; done
  printf 'ECHO %%RC%%> RC.TXT\r\nEXIT\r\n'
} > "$dir/RUN.BAT"
rm -f "$dir/OUT.TXT" "$dir/RC.TXT"
mkdir -p "$dir/.dosbox-home"
HOME="$dir/.dosbox-home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout 120 dosbox -conf "$conf" -noconsole -c "mount c \"$dir\"" -c "c:" -c "RUN.BAT" \
  > "$dir/.dosbox-home/dosbox.log" 2>&1 || true
rm -rf "$dir/RUN.BAT" "$dir/.dosbox-home"
if [ ! -f "$dir/RC.TXT" ]; then
  echo "DOSBox did not run the command to its end" >&2
  exit 125
fi
cat "$dir/OUT.TXT"
rc=$(tr -dc '0-9' < "$dir/RC.TXT")
rm -f "$dir/OUT.TXT" "$dir/RC.TXT"
exit "$rc"
