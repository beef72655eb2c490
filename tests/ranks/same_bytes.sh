#!/usr/bin/env bash
# One run spread over 1 to 4 MPI ranks writes the bytes of one process:
# every file, and the console but for its timings and the ranks block of
# the set-up report. A model of 3 x 2 patches with a receivers file (exact,
# then fast arithmetic with the snapshots' derived fields; an unstable run), a plain one-patch file (the ranks after the first
# hold no patch), and patches put on ranks by the setting patch_ranks, with
# its refusals.
# Usage: same_bytes.sh CHEB2D WRITE_PARAMS MPIEXEC
set -euo pipefail
cheb2d=$(realpath "$1") write_params=$(realpath "$2") mpiexec=$3
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

printf '400 200\n400 500\n730 200\n123 456\n' > "$work/receivers.txt"
patches=(nt=24 ssamp=8 icheck=5 istretch=1 gammax=0.99 gammaz=0.99 ibound=2 dt=0.2 model_type=2
  ixe=60 irec=6 izrec=4 'x_breaks:=400 730' z_breaks:=200 'nx:=24 20 18' 'nz:=12 40')
"$write_params" "${patches[@]}" receivers:="$work/receivers.txt" > "$work/patches.par"
"$write_params" "${patches[@]}" arithmetic:=fast 'snapshot_fields:=vx div curl' > "$work/fast.par"
"$write_params" nt=20 ssamp=5 icheck=4 > "$work/plain.par"

# run NAME PARAMS RANKS THREADS [ARGS]: runs in $work/NAME (RANKS 0: one
# process without mpiexec), leaving the exit status in NAME/status.
run() {
  local dir=$work/$1 params=$2 ranks=$3 threads=$4
  mkdir -p "$dir"
  local status=0
  if [ "$ranks" = 0 ]; then
    (cd "$dir" && OMP_NUM_THREADS=$threads "$cheb2d" "$params" > console 2> errors) || status=$?
  else
    (cd "$dir" && OMP_NUM_THREADS=$threads timeout 120 "$mpiexec" -np "$ranks" "$cheb2d" "$params" \
      > console 2> errors) || status=$?
  fi
  echo "$status" > "$dir/status"
}

# The console without its timings and its ranks block, and without the
# setting patch_ranks (a run record without it and its digest).
comparable() {
  sed -e '/Predicted total runtime/d' -e '/^  Ranks /,/^  \r$/d' -e '/patch_ranks/d' -e '/^parameters = /d' "$1"
}

# same ONE MANY: every file of MANY is a file of ONE with the same bytes
# (the run record the same but for the setting patch_ranks).
same() {
  local one=$work/$1 many=$work/$2
  [ "$(cat "$one/status")" = "$(cat "$many/status")" ] || fail "$2: exit status $(cat "$many/status")"
  if [ ! -s "$one/run_x" ] || [ ! -s "$one/run_x_snp" ]; then fail "$1 wrote no seismograms or snapshots"; fi
  for f in "$one"/run_*; do
    if [ "${f##*/}" = run_run ] && grep -q patch_ranks "$many/run_run"; then
      cmp -s <(comparable "$f") <(comparable "$many/run_run") || fail "$2: run_run differs from $1's"
    else
      cmp -s "$f" "$many/${f##*/}" || fail "$2: ${f##*/} differs from $1's"
    fi
  done
  [ "$(cd "$one" && find . -name 'run_*' | sort)" = "$(cd "$many" && find . -name 'run_*' | sort)" ] ||
    fail "$2: other files than $1's"
  cmp -s <(comparable "$one/console") <(comparable "$many/console") || fail "$2: the console differs from $1's"
}

run patches.one "$work/patches.par" 0 1
for ranks in 1 2 3 4; do
  run "patches.$ranks" "$work/patches.par" "$ranks" 2
  same patches.one "patches.$ranks"
done
# The balanced assignment of 3 x 2 patches (325, 273, 247 points above,
# 1025, 861, 779 below) over 4 ranks, in the set-up report.
grep -q "^  Rank           0  : points         845  patches           1           1           2           1           3           1" \
  "$work/patches.4/console" || fail "patches.4: no ranks block with rank 0's three patches"
grep -q "^  Rank           3  : points         779  patches           3           2" "$work/patches.4/console" ||
  fail "patches.4: rank 3 does not hold patch 3 2"
grep -q "Ranks" "$work/patches.one/console" && fail "patches.one: a ranks block in a run of one process"

run fast.one "$work/fast.par" 0 1
run fast.3 "$work/fast.par" 3 3
same fast.one fast.3

# An unstable run: the first value that is not finite, found by the rank
# of its patch, named by rank 0 as one process names it; exit status 4.
"$write_params" "${patches[@]}" dt=5000.0 nt=14 ssamp=7 icheck=7 > "$work/unstable.par"
run unstable.one "$work/unstable.par" 0 1
run unstable.3 "$work/unstable.par" 3 1
same unstable.one unstable.3
[ "$(cat "$work/unstable.one/status")" = 4 ] || fail "unstable.one: exit status $(cat "$work/unstable.one/status")"
grep -q "became unstable at step" "$work/unstable.one/errors" || fail "unstable.one: no step named"
cmp -s <(grep "became unstable" "$work/unstable.one/errors") <(grep "became unstable" "$work/unstable.3/errors") ||
  fail "unstable.3: $(grep "became unstable" "$work/unstable.3/errors")"

run plain.one "$work/plain.par" 0 1
for ranks in 2 4; do
  run "plain.$ranks" "$work/plain.par" "$ranks" 2
  same plain.one "plain.$ranks"
done

# patch_ranks: the patches where the setting puts them, the same bytes.
"$write_params" "${patches[@]}" receivers:="$work/receivers.txt" 'patch_ranks:=1 1 0 0 1 0' > "$work/chosen.par"
run chosen.2 "$work/chosen.par" 2 1
same patches.one chosen.2
grep -q "^  Rank           1  : points        1459  patches           1           1           2           1           2           2" \
  "$work/chosen.2/console" || fail "chosen.2: rank 1 does not hold the patches patch_ranks gives it"

# Refusals: exit status 2, the setting's line named, no file written.
refuse() {
  local name=$1 ranks=$2 value=$3 message=$4
  "$write_params" "${patches[@]}" "patch_ranks:=$value" > "$work/$name.par"
  run "$name" "$work/$name.par" "$ranks" 1
  [ "$(cat "$work/$name/status")" = 2 ] || fail "$name: exit status $(cat "$work/$name/status"), not 2"
  grep -q "line 37 (patch_ranks): $message" "$work/$name/errors" || fail "$name: $(cat "$work/$name/errors")"
  [ -z "$(cd "$work/$name" && find . -name 'run_*')" ] || fail "$name: wrote files"
}
refuse too_few 2 "0 1 0" "3 values, but the model has 6 patches"
refuse beyond 2 "0 1 2 0 1 0" "puts patch 3 on rank 2, but the run has 2 ranks"
refuse negative 2 "0 1 -1 0 1 0" "must be a whole number from 0"
refuse one_process 0 "0 0 0 0 1 0" "puts patch 5 on rank 1, but the run has 1 rank"

[ "$failures" = 0 ] || exit 1
echo "every rank count wrote the same bytes"
