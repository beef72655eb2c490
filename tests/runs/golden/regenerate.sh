#!/usr/bin/env bash
# Rewrites the expected files of every golden run with the given binary.
# Only for a deliberate change of the outputs: review the diff it makes.
set -euo pipefail
exe=$(realpath "${1:?usage: regenerate.sh path/to/cheb2d}")
here=$(cd "$(dirname "$0")" && pwd)
for case in "$here"/*/; do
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
