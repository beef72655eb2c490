#!/usr/bin/env bash
# Rewrites the expected files of the golden runs with the given binary:
# every run, or only the runs named after it (folder names).
# Only for a deliberate change of the outputs: review the diff it makes.
set -euo pipefail
exe=$(realpath "${1:?usage: regenerate.sh path/to/cheb2d [case...]}")
shift
here=$(cd "$(dirname "$0")" && pwd)
cases=()
if [ $# -eq 0 ]; then
  cases=("$here"/*/)
else
  for name in "$@"; do
    [ -f "$here/$name/params.par" ] || { echo "regenerate.sh: no golden run '$name'" >&2; exit 2; }
    cases+=("$here/$name/")
  done
fi
for case in "${cases[@]}"; do
  rm -rf "$case/expected"
  mkdir -p "$case/expected"
  # Exit status 4: a golden run that is meant to become unstable.
  (cd "$case/expected" && { "$exe" < ../params.par > console.log || [ $? -eq 4 ]; })
  # The run record holds the program's version: the test checks it against
  # the files instead.
  rm -f "$case"/expected/*_run
  # The run-time prediction is a timing, not a result.
  sed -i -E 's/^(  Predicted total runtime : ).*$/\1<masked>\r/' "$case/expected/console.log"
done
