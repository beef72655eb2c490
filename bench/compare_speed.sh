#!/usr/bin/env bash
# Times two builds of cheb2d side by side on short runs of the bundled
# example at 101 and 201 points per side: the build under test, which sets
# the grid size per run, against builds whose grid size was fixed when they
# were compiled (one binary per size). Runs alternate between the builds,
# the order flipping every repetition, so that a load that drifts weighs on
# both alike; the table gives the fastest and the median repetition of each
# and the speed ratio old time / new time of each pair of neighbouring runs:
# its median is the verdict (>= 0.97: the new build is at least 0.97 times
# as fast), its range the spread.
#
# Usage: bench/compare_speed.sh NEW_EXE OLD_EXE_101 OLD_EXE_201 [THREADS...]
# Environment: REPS (repetitions, default 7), WORK (scratch directory).
# Every pair of runs must also write the same seismograms: a speed compared
# on different results would mean nothing.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 NEW_EXE OLD_EXE_101 OLD_EXE_201 [THREADS...]" >&2
  exit 2
fi
new=$(realpath "$1")
declare -A old=([100]=$(realpath "$2") [200]=$(realpath "$3"))
shift 3
threads=("$@")
[ ${#threads[@]} -eq 0 ] && threads=(1)
reps=${REPS:-7}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"

# Steps per run on one thread: about a second on the machine this was
# written on, so that the set-up (the same for both) weighs little; a team
# runs proportionally more, up to 6 times as many.
declare -A steps=([100]=150 [200]=20)
steps_for() { echo $((steps[$1] * ($2 < 6 ? $2 : 6))); }

# The bundled example with the receivers and the time step scaled to a grid
# of n intervals per side (the time step shrinks with the square of the
# smallest spacing), from the project's own writer beside the new build;
# with settings = 1 the grid size follows line 32.
writer=${WRITE_PARAMS:-$(dirname "$new")/tests/support/write_params}
[ -x "$writer" ] || { echo "no $writer: build the write_params target (or set WRITE_PARAMS)"; exit 2; }
param_file() {  # n nt settings
  local n=$1 dt grid=()
  dt=$(awk -v n="$n" 'BEGIN { printf "%.6f", 0.17 * (100 / n) * (100 / n) }')
  if [ "$3" = 1 ] && [ "$n" != 100 ]; then grid=(nx:="$n" nz:="$n"); fi
  "$writer" seisfile=bench nt="$2" dt="$dt" tord=4 model_type=1 xxs=500.0 zzs=200.0 source_type=1 aa=25.0 \
    alpha=10.0 ixa=$((n / 10)) ixe=$((n * 9 / 10)) irec=5 izrec=$((n / 10)) isamp=2 ssamp=300 ibound=2 \
    icheck=100 istretch=1 gammax=0.99 gammaz=0.99 "${grid[@]}"
}

# Runs one build in its directory; prints the elapsed milliseconds per step.
timed_run() {  # exe dir nt threads
  local t0 t1
  t0=$(date +%s%N)
  (cd "$2" && OMP_NUM_THREADS=$4 "$1" <params >console.log 2>stderr.log)
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" -v nt="$3" 'BEGIN { printf "%.4f", (b - a) / 1e6 / nt }'
}

# min, median and max of a list of numbers.
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $reps repetitions per build, alternating"
printf '%-7s %-8s %-22s %-22s %-14s %s\n' points threads "old ms/step min (med)" "new ms/step min (med)" \
  "old/new median" "pair ratios min..max"
fail=0
for n in 100 200; do
  for t in "${threads[@]}"; do
    d_old="$work/n$n-t$t/old" d_new="$work/n$n-t$t/new"
    mkdir -p "$d_old" "$d_new"
    nt=$(steps_for "$n" "$t")
    param_file "$n" "$nt" 0 >"$d_old/params"
    param_file "$n" "$nt" 1 >"$d_new/params"
    olds=() news=() ratios=()
    for ((r = 0; r < reps; r++)); do
      if ((r % 2 == 0)); then
        a=$(timed_run "${old[$n]}" "$d_old" "$nt" "$t")
        b=$(timed_run "$new" "$d_new" "$nt" "$t")
      else
        b=$(timed_run "$new" "$d_new" "$nt" "$t")
        a=$(timed_run "${old[$n]}" "$d_old" "$nt" "$t")
      fi
      olds+=("$a") news+=("$b")
      ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
    done
    for f in bench_x bench_z; do
      if ! cmp -s "$d_old/$f" "$d_new/$f"; then
        echo "DIFF: $f at $((n + 1)) points, $t threads: the builds computed different seismograms"
        fail=1
      fi
    done
    read -r omin omed _ <<<"$(stats "${olds[@]}")"
    read -r nmin nmed _ <<<"$(stats "${news[@]}")"
    read -r rmin rmed rmax <<<"$(stats "${ratios[@]}")"
    verdict=$(awk -v r="$rmed" 'BEGIN { print (r >= 0.97 ? "holds" : "MISSED") }')
    printf '%-7s %-8s %-22s %-22s %-14s %s (target >= 0.97: %s)\n' $((n + 1)) "$t" "$omin ($omed)" "$nmin ($nmed)" \
      "$rmed" "$rmin..$rmax" "$verdict"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $fail
