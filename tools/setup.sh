#!/usr/bin/env bash
# Installs what korvanel needs from Debian's packages, when something is
# missing:
#
#   tools/setup.sh           building it and running its demo (tools/demo.sh)
#   tools/setup.sh --tests   that, and what its tests need (tools/test.sh):
#                            the test libraries, wine's display, the signing
#                            tools, both browsers, npm and axe-core
#
# Safe to run again: it installs nothing that is there. When a step fails it
# says which one and why (the failing tool's own output), and exits non-zero;
# it never fails in silence.
set -Eeuo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
trap 'status=$?; echo "tools/setup.sh: stopped with status $status at line $LINENO: $BASH_COMMAND" >&2' ERR

tests=false
case "${1:-}" in
  "") ;;
  --tests) tests=true ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

# Building: the host compiler and CMake; mingw-w64 for the Windows Patcher and
# maker; clang and wasm-ld (lld) for the page's WebAssembly modules. The demo
# runs the DOS and Windows patch executable in DOSBox and under wine.
packages=(cmake g++ make binutils g++-mingw-w64-i686 binutils-mingw-w64-i686 clang lld
          dosbox wine wine32 wine64)
if $tests; then
  # GoogleTest; clang's libclang-rt-dev (libFuzzer and the sanitizers'
  # runtimes, which the fuzz build links), the distribution's default
  # version, as clang is. dpkg-dev and file: cpack's Debian package computes
  # its dependencies with them.
  packages+=(googletest libgtest-dev libclang-rt-dev dpkg-dev file)
  # The browsers the page's tests run it in (Firefox without geckodriver,
  # which Debian does not package).
  packages+=(chromium chromium-driver python3-selenium firefox-esr)
  # The Windows Patcher's console window under wine: an X server without a
  # screen, keys pressed into it (setxkbmap, of x11-xkb-utils, sets the
  # keyboard whose keys a test types), and Xlib and zlib for the test that
  # reads the window and saves its picture.
  packages+=(xvfb xdotool x11-xkb-utils libx11-dev zlib1g-dev)
  # Signed patch executables and makers: osslsigncode signs and verifies
  # them, openssl makes the tests' self-signed certificate.
  packages+=(osslsigncode openssl)
  # npm fetches axe-core, which the page's tests check it with; a Node.js
  # installed from elsewhere may bring its own npm.
  command -v npm >/dev/null || packages+=(npm)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

# Runs one step quietly; when it fails, says which step it was and shows the
# end of what it printed, then exits with its status.
step() {
  local what=$1
  shift
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/korvanel-setup.XXXXXX")
  local status=0
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    trap - ERR
    echo "tools/setup.sh: $what failed (status $status): $*" >&2
    echo "The end of its output:" >&2
    tail -n 40 "$log" >&2
    rm -f "$log"
    exit "$status"
  fi
  rm -f "$log"
}

# axe-core, the accessibility checker the page's tests run in the browsers
# (tests/web/browser_test.py), into node_modules/ at the top of the source
# tree, where the tests look for it. The version is pinned, so that a new
# release's rules do not change what passes.
axe_version=4.10.3
install_axe() {
  local installed="$root/node_modules/axe-core/package.json"
  if [ -f "$installed" ] && grep -q "\"version\": \"$axe_version\"" "$installed"; then
    return 0
  fi
  echo "Installing axe-core $axe_version into $root/node_modules"
  step "installing axe-core with npm" \
    npm install --no-save --no-package-lock --no-audit --no-fund --prefix "$root" \
    "axe-core@$axe_version"
}

if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "korvanel needs these Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # wine32, which runs the 32-bit Windows programs, is a package of the i386
  # architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    step "adding the i386 architecture for wine32" dpkg --add-architecture i386
  fi
  step "updating the package lists (apt-get update)" apt-get update
  step "installing the Debian packages" \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
if $tests; then
  install_axe
fi
