#!/usr/bin/env bash
# The Debian package, end to end: cpack makes it from the build, its fields
# are sane, it unpacks into a scratch root (dpkg -x) with every maker
# byte for byte as built (never stripped) and the manual page readable, and
# the installed korvanel-native, given its answers on standard input, writes a
# patch executable that patches a target. `cmake --install --strip` leaves the
# makers whole too. Both are made under umask 077, and every directory and
# file they install must still have the mode that lets every user use it.
#
#   deb_test.sh CPACK CMAKE BUILD_DIR VERSION DOS_AND_WINDOWS_STUB SCRATCH
#
# Exits with 77 (skipped) when a tool cpack needs for it is missing (Debian
# packages dpkg-dev and file).
set -euo pipefail
cpack=$1 cmake=$2 build=$3 version=$4 stub=$5 scratch=$6
for tool in dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
# Built and installed under the strictest creation mask: what is installed
# must still be open to every user.
umask 077
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/cpack" \
     > "$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack did not make the package"
  exit 1
fi
architecture=$(dpkg --print-architecture)
deb="$scratch/cpack/korvanel_${version}_${architecture}.deb"
[ -f "$deb" ] || { ls "$scratch/cpack"; echo "FAIL: no $deb"; exit 1; }

# The fields: the project's version, this machine's architecture, the C
# library among the computed dependencies.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvanel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends has no libc6: '$(field Depends)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Description)" == *"self-applying executable"* ]] ||
  fail "Description: $(field Description)"

root="$scratch/root"
dpkg -x "$deb" "$root"
# Each maker exactly as the build wrote it: its stub is its file's tail.
same() { cmp -s "$1" "$2" || fail "$2 differs from $1 (stripped?)"; }
same "$build/korvanel" "$root/usr/bin/korvanel"
same "$build/korvanel-native" "$root/usr/bin/korvanel-native"
same "$build/KORVANEL.EXE" "$root/usr/share/korvanel/KORVANEL.EXE"
[ -x "$root/usr/bin/korvanel" ] && [ -x "$root/usr/bin/korvanel-native" ] ||
  fail "the makers in /usr/bin are not executable"
manual="$root/usr/share/man/man1/korvanel.1.gz"
gzip -t "$manual" || fail "the manual page is no gzip file"
[[ "$(gzip -dc "$manual" | head -n 5)" == *".TH KORVANEL 1 \"\" \"korvanel $version\""* ]] ||
  fail "the manual page's title does not carry version $version"
[ "$(readlink "$root/usr/share/man/man1/korvanel-native.1.gz")" = korvanel.1.gz ] ||
  fail "korvanel-native.1.gz does not link to korvanel.1.gz"
[ -f "$root/usr/share/doc/korvanel/README.md" ] || fail "no README in /usr/share/doc/korvanel"
# Every picture the installed README shows is installed beside it.
docs="$root/usr/share/doc/korvanel"
for picture in $(grep -o '!\[[^]]*\]([^)]*)' "$docs/README.md" | sed 's/.*(\(.*\))/\1/'); do
  [ -f "$docs/$picture" ] || fail "the README shows $picture, which is not installed beside it"
done

# Every installed directory and file has its mode whatever the creation mask
# (the makers and directories 755, the rest 644), so that every user can run
# the makers and read KORVANEL.EXE, the manual and the documents.
check_modes() {
  local tree=$1 path mode expected
  while IFS= read -r -d '' path; do
    mode=$(stat -c %a "$path")
    if [ -d "$path" ] || [[ "$path" == */bin/* ]]; then expected=755; else expected=644; fi
    [ "$mode" = "$expected" ] || fail "${path#"$tree"} has mode $mode, expected $expected"
  done < <(find "$tree" ! -type l -print0)
}
check_modes "$root/usr"

# The installed maker, scripted: two records, one that extends the target.
work="$scratch/work"
mkdir -p "$work"
printf 'PATCH\x00\x00\x02\x00\x02ab\x00\x00\x08\x00\x00\x00\x03zEOF' > "$work/fix.ips"
printf '0123456789' > "$work/GAME.BIN"
status=0
output=$(cd "$work" && printf 'GAME.BIN\nfrom the package\nNEWGAME\n' |
         "$root/usr/bin/korvanel-native" fix.ips) || status=$?
[ "$status" -eq 0 ] || fail "the installed korvanel-native returned $status: $output"
[[ "$output" == *'EXE Patch "NEWGAME" created.' ]] || fail "maker output: $output"
if [ -x "$work/NEWGAME" ]; then
  patched=$(cd "$work" && ./NEWGAME) || fail "the patch executable returned $?"
  [[ "$patched" == *"File patched sucessfully!"* ]] || fail "patch executable output: $patched"
  [ "$(cat "$work/GAME.BIN")" = 01ab4567zzz ] ||
    fail "GAME.BIN after the patch: $(cat "$work/GAME.BIN")"
else
  fail "no executable NEWGAME written"
fi

# The installed korvanel writes a patch executable for DOS and Windows: the
# joined stub, the IPS file, the 104-byte trailer.
(cd "$work" && printf 'GAME.BIN\ninfo\nNEWGAME.EXE\n' |
 "$root/usr/bin/korvanel" fix.ips >/dev/null) || fail "the installed korvanel returned $?"
stub_size=$(stat -c %s "$stub")
expected_size=$((stub_size + $(stat -c %s "$work/fix.ips") + 104))
[ "$(stat -c %s "$work/NEWGAME.EXE" 2>/dev/null)" = "$expected_size" ] ||
  fail "NEWGAME.EXE is not stub + IPS file + trailer long"
# The stub, but for its PE checksum field (e_lfanew + 88), which holds the
# whole file's checksum.
checksum_at=$(($(od -An -tu4 -j60 -N4 "$stub") + 88))
cmp -s -n "$checksum_at" "$stub" "$work/NEWGAME.EXE" &&
  cmp -s -i $((checksum_at + 4)) -n $((stub_size - checksum_at - 4)) "$stub" "$work/NEWGAME.EXE" ||
  fail "NEWGAME.EXE does not begin with the stub"

# An install with --strip copies the makers whole as well.
"$cmake" --install "$build" --prefix "$scratch/stripped" --strip > "$scratch/install.log"
same "$build/korvanel" "$scratch/stripped/bin/korvanel"
same "$build/korvanel-native" "$scratch/stripped/bin/korvanel-native"
same "$build/KORVANEL.EXE" "$scratch/stripped/share/korvanel/KORVANEL.EXE"
check_modes "$scratch/stripped"

[ "$failures" -eq 0 ] && echo "ok"
exit $((failures != 0))
