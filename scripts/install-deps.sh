#!/usr/bin/env bash
# Installs the Debian packages the build, the tests (the window's under Xvfb
# with WebKitWebDriver), the sample image and the fuzzing build (clang-19 with
# libFuzzer) need, and what the program itself calls at run time (xdg-open,
# which opens an ad's link in the desktop's browser).
# With --windows also what the Windows cross-build and its checks need: the
# mingw-w64 compiler (posix threads), dpkg-dev and xz-utils for the libraries'
# Debian sources (scripts/windows-deps.sh), wine64 to run the program and its
# tests, and icoutils, whose wrestool reads the program's resources back.
# Quick when everything is already there: apt runs only for missing packages.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  googletest libgtest-dev
  nlohmann-json3-dev libicu-dev
  ntfs-3g ntfs-3g-dev
  libudev-dev libudev1 libblkid-dev libblkid1 libidn2-dev libidn2-0
  util-linux xdg-utils strace
  clang-19 libclang-rt-19-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
  xvfb webkit2gtk-driver python3-selenium dbus-daemon fonts-noto-cjk
)
if [ "${1:-}" = --windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix dpkg-dev xz-utils wine64 icoutils)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
