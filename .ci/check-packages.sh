#!/usr/bin/env bash
# Checks .ci/packages.txt against the tree and against what a configured
# build found:
#   - every package that a message or a page of the tree asks for ("apt-get
#     install P", "Debian's P") is listed;
#   - every package listed is named somewhere else in the tree, where it is
#     used;
#   - with a build folder: every library, header folder, program and CMake
#     package its configuration found (CMakeCache.txt) belongs to a listed
#     package or to one a listed package pulls in.
# Usage: .ci/check-packages.sh [BUILD]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-}
list=.ci/packages.txt
mapfile -t listed < <(sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$list")
fail=0
is_listed() {
  local p
  for p in "${listed[@]}"; do [ "$p" = "$1" ] && return 0; done
  return 1
}

# The names after "Debian's" and "apt-get install" that are packages.
mapfile -t asked < <(
  { git grep -hoE "Debian's \`?[a-z0-9][a-z0-9.+-]*" -- . ":!$list" | sed -E "s/Debian's \`?//"
    git grep -hoE "apt-get install( [a-z0-9][a-z0-9.+-]*)+" -- . ":!$list" | sed 's/apt-get install //' | tr ' ' '\n'
  } | sort -u)
# One apt-cache call for them all: the words that are no package drop out.
while read -r _ p; do
  is_listed "$p" || { echo "$list: the tree asks for $p, which is not listed"; fail=1; }
done < <(apt-cache show --no-all-versions "${asked[@]}" 2>/dev/null | grep '^Package: ')

for p in "${listed[@]}"; do
  git grep -qwF -- "$p" -- . ":!$list" || { echo "$list: $p is named nowhere else in the tree"; fail=1; }
done

if [ -n "$build" ]; then
  cache=$build/CMakeCache.txt
  [ -f "$cache" ] || { echo "no $cache: configure the build first"; exit 1; }
  mapfile -t closure < <(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${listed[@]}" 2>/dev/null | grep -v '^ ' | sed 's/:.*//' | sort -u)
  in_closure() {
    local p
    for p in "${closure[@]}"; do [ "$p" = "$1" ] && return 0; done
    return 1
  }
  here=$(pwd) built=$(cd "$build" && pwd)
  declare -A found
  while IFS='=' read -r key value; do
    case $key in CMAKE_*) continue ;; esac
    case $value in "$here"* | "$built"* | /*) ;; *) continue ;; esac
    case $value in "$here"* | "$built"*) continue ;; esac
    [ -e "$value" ] && found[$value]=$key
  done < <(grep -E '^[A-Za-z0-9_]+:(FILEPATH|PATH)=' "$cache" | sed -E 's/:(FILEPATH|PATH)=/=/')
  # One dpkg call for them all: "owner[:arch][, owner...]: path" a line.
  declare -A owners
  while IFS= read -r line; do
    owners[${line#*: }]=$(echo "${line%%: *}" | sed 's/, /\n/g' | sed 's/:.*//')
  done < <(dpkg -S "${!found[@]}" 2>/dev/null)
  for value in "${!found[@]}"; do
    [ -n "${owners[$value]:-}" ] || continue
    ok=0
    while read -r o; do in_closure "$o" && ok=1; done <<<"${owners[$value]}"
    [ $ok -eq 1 ] || {
      echo "$list: the build found ${found[$value]} = $value, of $(echo "${owners[$value]}" | tr '\n' ' ')which no listed package pulls in"
      fail=1
    }
  done
fi
exit $fail
