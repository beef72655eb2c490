#!/usr/bin/env bash
# Installs the missing packages of .ci/packages.txt when run as root; else
# names them. With --require, a package that cannot be installed fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
require=0
[ "${1:-}" = "--require" ] && require=1

missing=()
while read -r line; do
  p=${line%%#*}
  p=${p//[[:space:]]/}
  [ -z "$p" ] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done < "$here/packages.txt"
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing: ${missing[*]}"
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
     { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; }; then
    exit 0
  fi
  echo "could not install ${missing[*]}"
else
  echo "not installed: ${missing[*]}"
  echo "install them with: sudo apt-get install ${missing[*]}"
fi
if [ $require -eq 1 ]; then exit 1; fi
echo "until then the tests that need them skip"
exit 0
