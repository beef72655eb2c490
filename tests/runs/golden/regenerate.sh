#!/usr/bin/env bash
# Rewrites the expected files of the golden runs with the given binary:
# every case of cases.txt, or only the cases named after it. Each run must
# give the exit status cases.txt gives it.
# Only for a deliberate change of the outputs: review the diff it makes.
set -euo pipefail
exe=$(realpath "${1:?usage: regenerate.sh path/to/cheb2d [case...]}")
shift
here=$(cd "$(dirname "$0")" && pwd)
declare -A status
ids=()
while read -r id code _; do
  case $id in '#'* | '') continue ;; esac
  status[$id]=$code
  ids+=("$id")
done <"$here/cases.txt"
if [ $# -gt 0 ]; then
  for id in "$@"; do
    [ -n "${status[$id]:-}" ] || { echo "regenerate.sh: no golden case '$id' in cases.txt" >&2; exit 2; }
  done
  ids=("$@")
fi
for id in "${ids[@]}"; do
  case=$here/$id
  rm -rf "$case/expected"
  mkdir -p "$case/expected"
  code=0
  (cd "$case/expected" && "$exe" <../params.par >console.log) || code=$?
  if [ "$code" -ne "${status[$id]}" ]; then
    echo "regenerate.sh: $id gave exit status $code, cases.txt says ${status[$id]}" >&2
    exit 1
  fi
  # The run record holds the program's version: the test checks it against
  # the files instead.
  rm -f "$case"/expected/*_run
  # The run-time prediction is a timing, not a result.
  sed -i -E 's/^(  Predicted total runtime : ).*$/\1<masked>\r/' "$case/expected/console.log"
done
