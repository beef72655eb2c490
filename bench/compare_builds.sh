#!/usr/bin/env bash
# Runs a table of short runs with two builds of cheb2d and compares every
# output file and the console log byte for byte (the run-time prediction line
# is masked: it measures time). Usage:
#   bench/compare_builds.sh OLD_EXE NEW_EXE [WORKDIR]
# Extra environment for the new build only: NEW_ENV="OMP_NUM_THREADS=3".
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
mkdir -p "$work"

# name nt dt tord model source_type aa alpha ibound istretch gamma ssamp icheck isamp
cases=(
  "rk4_absorb_gauss      12 0.17 4 1 1 25.0 40.0 2 1 0.99 4 3 1"
  "euler_none_point      12 0.10 1 2 2 25.0 0.0  0 0 0.0  5 4 2"
  "mid_free_layers       12 0.10 2 2 3 25.0 30.0 1 1 0.9  6 5 1"
  "rk4_mixed_pulse       12 0.10 4 1 4 0.0  0.0  3 0 0.0  4 6 3"
  "rk4_circular_layers   12 0.10 4 2 3 25.0 40.0 4 1 0.99 3 2 1"
  "mid_absorb_point      12 0.10 2 1 4 25.0 0.0  2 0 0.0  12 12 1"
  "euler_mixed_stretch   12 0.10 1 2 1 30.0 20.0 3 1 0.8  4 1 2"
  "rk4_free_pulse_gauss  12 0.10 4 1 2 0.0  40.0 1 0 0.0  6 3 1"
  "rk4_no_source         6  0.10 4 1 7 25.0 40.0 2 0 0.0  3 3 1"
  "rk4_unstable          40 40.0 4 1 1 25.0 40.0 2 1 0.99 10 5 1"
  "euler_unstable_circ   30 60.0 1 2 3 25.0 40.0 4 0 0.0  10 10 1"
)

# The parameter file of a case, from the project's own writer beside the
# new build (tests/support/write_params).
writer=${WRITE_PARAMS:-$(dirname "$new")/tests/support/write_params}
[ -x "$writer" ] || { echo "no $writer: build the write_params target (or set WRITE_PARAMS)"; exit 2; }
param_file() {  # name nt dt tord model st aa alpha ibound istretch gamma ssamp icheck isamp
  "$writer" seisfile="$1" nt="$2" dt="$3" tord="$4" model_type="$5" zzs=300.0 source_type="$6" aa="$7" \
    alpha="$8" ixa=10 ixe=90 irec=5 izrec=10 isamp="${14}" ssamp="${12}" ibound="$9" icheck="${13}" \
    istretch="${10}" gammax="${11}" gammaz="${11}"
}

fail=0
for c in "${cases[@]}"; do
  read -r -a f <<<"$c"
  name=${f[0]}
  for side in old new; do
    d="$work/$name/$side"
    rm -rf "$d" && mkdir -p "$d"
    param_file "${f[@]}" >"$d/../params"
    exe=$old; envs=()
    if [ "$side" = new ]; then exe=$new; read -r -a envs <<<"${NEW_ENV:-}"; fi
    (cd "$d" && env "${envs[@]}" "$exe" <../params >console.log 2>"../$side.stderr") ||
      echo "$name/$side: exit $? ($(head -c 200 "$work/$name/$side.stderr"))"
    sed -i 's/ Predicted total runtime : .*/ Predicted total runtime : (masked)/' "$d/console.log"
  done
  # Every file the old build wrote must come out the same; files only the
  # new build writes (a run record, say) are listed, not compared.
  differ=()
  for f in "$work/$name/old"/*; do
    cmp -s "$f" "$work/$name/new/$(basename "$f")" || differ+=("$(basename "$f")")
  done
  extra=$(cd "$work/$name/new" && for f in *; do [ -e "../old/$f" ] || printf ' %s' "$f"; done)
  if [ ${#differ[@]} -eq 0 ]; then
    echo "same  $name ($(find "$work/$name/old" -mindepth 1 -maxdepth 1 | wc -l) files)${extra:+; new files:$extra}"
  else
    echo "DIFF  $name: ${differ[*]}"
    fail=1
  fi
done
exit $fail
