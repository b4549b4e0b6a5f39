#!/usr/bin/env bash
# Installs what korvanel's build, tests and demo need from Debian's packages,
# when something is missing. Safe to run again: it installs nothing that is there.
set -euo pipefail

# dpkg-dev and file: cpack's Debian package computes its dependencies with them.
# clang and libclang-rt-dev (libFuzzer and the sanitizers' runtimes, which the
# fuzz build links) are the distribution's default version, one and the same.
packages=(cmake g++ make binutils googletest libgtest-dev dosbox clang libclang-rt-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 wine64 dpkg-dev file)
# The web page: wasm-ld, and the browsers its tests run it in (Firefox without
# geckodriver, which Debian does not package).
packages+=(lld chromium chromium-driver python3-selenium firefox-esr)
# The Windows Patcher's console window under wine: an X server without a
# screen, keys pressed into it, and Xlib and zlib for the test that reads the
# window and saves its picture.
packages+=(xvfb xdotool x11-xkb-utils libx11-dev zlib1g-dev)
# npm fetches axe-core, which the page's tests check it with; a Node.js
# installed from elsewhere may bring its own npm.
command -v npm >/dev/null || packages+=(npm)
# Signed patch executables and makers: osslsigncode signs and verifies them,
# openssl makes the tests' self-signed certificate.
packages+=(osslsigncode openssl)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

# axe-core, the accessibility checker the page's tests run in the browsers
# (tests/web/browser_test.py), into node_modules/ at the top of the source
# tree, where the tests look for it. The version is pinned, so that a new
# release's rules do not change what passes.
axe_version=4.10.3
install_axe() {
  local root
  root="$(cd "$(dirname "$0")/.." && pwd)"
  local installed="$root/node_modules/axe-core/package.json"
  if [ -f "$installed" ] && grep -q "\"version\": \"$axe_version\"" "$installed"; then
    return 0
  fi
  echo "Installing axe-core $axe_version into $root/node_modules"
  npm install --no-save --no-package-lock --no-audit --no-fund --silent --prefix "$root" \
    "axe-core@$axe_version"
}

if [ ${#missing[@]} -eq 0 ]; then
  install_axe
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "korvanel needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine32, which runs the 32-bit Windows programs, is a package of the i386
# architecture.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_axe
