#!/usr/bin/env bash
# Installs what korvanel's build, tests and demo need from Debian's packages,
# when something is missing. Safe to run again: it installs nothing that is there.
set -euo pipefail

# dpkg-dev and file: cpack's Debian package computes its dependencies with them.
packages=(cmake g++ make binutils googletest libgtest-dev dosbox clang libclang-rt-14-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 wine64 dpkg-dev file)
# The web page: wasm-ld, and the browsers its tests run it in (Firefox without
# geckodriver, which Debian does not package).
packages+=(lld chromium chromium-driver python3-selenium firefox-esr)
# Signed patch executables and makers: osslsigncode signs and verifies them,
# openssl makes the tests' self-signed certificate.
packages+=(osslsigncode openssl)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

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
