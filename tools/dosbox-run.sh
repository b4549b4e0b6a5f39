#!/usr/bin/env bash
# Runs one DOS command line headless in DOSBox, with DIR mounted as drive C:
# and made the current directory, prints what the command wrote to standard
# output, and exits with the DOS program's return code, or with 127 when DOS
# could not run the command at all ("Illegal command: ...", as DOSBox says, or
# "Bad command or file name", as MS-DOS does: a name that is not 8.3, a
# program that is not there).
#
#   tools/dosbox-run.sh DIR 'NEWTOOL.EXE'
#
# Needs the dosbox program (Debian package dosbox). No window opens and
# nothing is written under $HOME or in DIR: the batch file that runs the
# command, the command's output and return code, and DOSBox's home all live
# in a scratch directory of this script's own, mounted as drive Y: and removed
# at the end. So DIR holds what the command left there and nothing else.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 DIR 'COMMAND LINE'" >&2
  exit 2
fi
dir=$(cd "$1" && pwd)
conf="$(cd "$(dirname "$0")/.." && pwd)/tests/platform/dos/dosbox.conf"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dosbox-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# ERRORLEVEL n is true for every code >= n, so the last line that is true
# names the exact code.
{
  printf '@ECHO OFF\r\n%s > Y:\\OUT.TXT\r\nSET RC=0\r\n' "$2"
  for code in $(seq 1 255); do printf 'IF ERRORLEVEL %d SET RC=%d\r\n' "$code" "$code"; done
  printf 'ECHO %%RC%%> Y:\\RC.TXT\r\nEXIT\r\n'
} > "$scratch/RUN.BAT"
mkdir "$scratch/home"
# DOSBox runs in the scratch directory, so that nothing it writes where it
# starts (a capture, a log) lands in the user's.
(cd "$scratch" &&
 HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
   timeout 120 dosbox -conf "$conf" -noconsole -c "mount c \"$dir\"" -c "mount y \"$scratch\"" \
   -c "c:" -c "Y:\\RUN.BAT" > "$scratch/home/dosbox.log" 2>&1) || true
if [ ! -f "$scratch/RC.TXT" ]; then
  echo "DOSBox did not run the command to its end; the end of its log:" >&2
  tail -n 20 "$scratch/home/dosbox.log" >&2
  exit 125
fi
# The shell prints its refusal where the program's output would go, and
# leaves the return code as it was, so the refusal is known by its text.
first_line=$(head -n 1 "$scratch/OUT.TXT" | tr -d '\r')
case "$first_line" in
  "Illegal command: "* | "Bad command or file name")
    echo "DOS could not run the command '$2': $first_line" >&2
    exit 127
    ;;
esac
cat "$scratch/OUT.TXT"
rc=$(tr -dc '0-9' < "$scratch/RC.TXT")
exit "$rc"
