#!/usr/bin/env bash
# The Debian packages that cheb2d-export, cheb2d-plot and their tests need.
# Run as root, installs the missing ones; otherwise says what to install
# (the tests that need them skip with the same advice until then).
set -uo pipefail

pkgs=(libsegyio-dev libpng-dev python3-numpy python3-segyio segyio-bin chromium)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing the tool tests' packages: ${missing[*]}"
  if apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; then
    exit 0
  fi
  echo "could not install ${missing[*]}: the tests that need them will skip"
else
  echo "the tool tests need Debian packages that are not installed: ${missing[*]}"
  echo "install them with: sudo apt-get install ${missing[*]}"
  echo "until then the tests that need them skip"
fi
