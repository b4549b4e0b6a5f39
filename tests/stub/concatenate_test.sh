#!/usr/bin/env bash
# The build's step that appends a stub to a maker (stub/concatenate.cmake)
# stops with a message naming the image when a maker image was built for a
# stub of another length, or is older than the stub constants it was built
# with, and then writes nothing; otherwise it writes image + stub.
#
#   concatenate_test.sh CMAKE CONCATENATE_SCRIPT SCRATCH
set -euo pipefail
cmake=$1 script=$2 scratch=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

# constants NAME LENGTH AGE: a generated constants source, AGE seconds old.
constants() {
  printf '%s\n' '#include "maker/maker.h"' 'namespace korvanel::maker {' \
    "const uint32_t stub_length = $2;" '}' > "$1"
  touch -d "@$(($(date +%s) - $3))" "$1"
}
# image NAME AGE: a program image, AGE seconds old.
image() {
  printf 'image %s' "$1" > "$1"
  touch -d "@$(($(date +%s) - $2))" "$1"
}
printf 'STUB-of-12-b' > stub   # 12 bytes

# Each case: its name, the setup, the BUILDS argument, and the text the
# failure must show (empty: the step must succeed).
check() {
  local label=$1 builds=$2 expected=$3 status=0 shown
  rm -f maker maker.partial
  shown=$("$cmake" -DPARTS="image|stub" -DOUTPUT=maker -DBUILDS="$builds" -P "$script" 2>&1) ||
    status=$?
  if [ -z "$expected" ]; then
    [ "$status" -eq 0 ] || fail "$label: the step failed: $shown"
    [ "$(cat maker 2>/dev/null)" = "$(cat image stub)" ] || fail "$label: maker is not image + stub"
  else
    [ "$status" -ne 0 ] || fail "$label: the step succeeded"
    # cmake wraps its messages: compare them on one line.
    [[ "$(echo $shown)" == *"$expected"* ]] || fail "$label: the message is not '$expected': $shown"
    [ ! -e maker ] && [ ! -e maker.partial ] || fail "$label: a maker was written"
  fi
}

image image 10
constants right.cpp 12 20
constants short.cpp 11 20
constants new.cpp 12 5
image second 10
check "the image's stub length is the stub's" "image=right.cpp" ""
check "an image of each part, both right" "image=right.cpp|second=right.cpp" ""
check "the image built for a shorter stub" "image=short.cpp" \
  "image was built for a stub of 11 bytes (short.cpp), but the stub stub appended to make maker has 12 bytes"
check "the second part built for a shorter stub" "image=right.cpp|second=short.cpp" \
  "second was built for a stub of 11 bytes (short.cpp)"
check "the image older than its constants" "image=new.cpp" \
  "image is older than new.cpp, the stub constants it is built with"

[ "$failures" -eq 0 ] && echo "ok"
exit $((failures != 0))
