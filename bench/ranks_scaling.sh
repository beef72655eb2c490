#!/usr/bin/env bash
# Weak scaling of one run spread over MPI ranks, beside the machine's
# ceiling, in one benchmark run: R ranks each stepping one patch of 100 x
# 100 intervals (1 x 1, 2 x 1, 2 x 2, 4 x 2 patches of 1 km each, one
# thread a rank), and R independent one-patch runs of one process at once.
# Then strong scaling: the 4 x 2 patches on 1, 2, 4 and 8 ranks.
# The time per step is the difference of two runs of STEPS_SHORT and
# STEPS_LONG steps over the difference of their steps (the launch and the
# set-up cancel), the least of REPEATS. Prints a table; the ratios to 1
# rank are what docs/performance.md reports.
# Usage: bench/ranks_scaling.sh CHEB2D WRITE_PARAMS [MPIEXEC]
set -euo pipefail
cheb2d=$(realpath "$1") write_params=$(realpath "$2") mpiexec=${3:-mpiexec}
short=${STEPS_SHORT:-20} long=${STEPS_LONG:-620} repeats=${REPEATS:-3} arithmetic=${ARITHMETIC:-exact}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
export OMP_NUM_THREADS=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# params FILE COLUMNS ROWS STEPS
params() {
  local breaks_x="" breaks_z="" k
  for ((k = 1; k < $2; k++)); do breaks_x+=" $((k * 1000))"; done
  for ((k = 1; k < $3; k++)); do breaks_z+=" $((k * 1000))"; done
  local args=(nt="$4" dt=0.05 xmax="$(($2 * 1000))." zmax="$(($3 * 1000))." xxs=500. zzs=500. ssamp=0
    icheck=100000 ixa=10 ixe=90 irec=10 izrec=20 nx:=100 nz:=100 arithmetic:="$arithmetic")
  [ -n "$breaks_x" ] && args+=("x_breaks:=${breaks_x# }")
  [ -n "$breaks_z" ] && args+=("z_breaks:=${breaks_z# }")
  "$write_params" "${args[@]}" > "$1"
}

now() { date +%s.%N; }

# seconds COMMAND...: the elapsed time of a command.
seconds() {
  local t0 t1
  t0=$(now)
  "$@" > /dev/null 2>&1
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# spread R COLUMNS ROWS STEPS: one run on R ranks.
spread() {
  params "$work/spread.par" "$2" "$3" "$4"
  mkdir -p "$work/spread"
  (cd "$work/spread" && seconds "$mpiexec" -np "$1" "$cheb2d" "$work/spread.par")
}

# independent R STEPS: R one-patch runs of one process at once.
independent() {
  params "$work/one.par" 1 1 "$2"
  local t0 t1 k
  t0=$(now)
  for ((k = 0; k < $1; k++)); do
    mkdir -p "$work/one.$k"
    (cd "$work/one.$k" && "$cheb2d" "$work/one.par" > /dev/null 2>&1) &
  done
  wait
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

# per_step KIND ARGS...: the least over the repeats of the time per step.
per_step() {
  local kind=$1 best="" r a b t
  shift
  for ((r = 0; r < repeats; r++)); do
    a=$("$kind" "$@" "$short")
    b=$("$kind" "$@" "$long")
    t=$(echo "($b - $a) / ($long - $short) * 1000" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc --all) processors; $arithmetic arithmetic"
printf '%-6s %-8s %-22s %-10s %-26s %-10s\n' ranks patches "spread, ms a step" ratio "independent, ms a step" ratio
one_spread="" one_independent=""
for layout in "1 1 1" "2 2 1" "4 2 2" "8 4 2"; do
  read -r ranks columns rows <<< "$layout"
  s=$(per_step spread "$ranks" "$columns" "$rows")
  i=$(per_step independent "$ranks")
  one_spread=${one_spread:-$s}
  one_independent=${one_independent:-$i}
  printf '%-6s %-8s %-22s %-10.2f %-26s %-10.2f\n' "$ranks" "${columns}x$rows" "$s" \
    "$(echo "$s / $one_spread" | bc -l)" "$i" "$(echo "$i / $one_independent" | bc -l)"
done
printf '\n%-6s %-8s %-22s %-10s\n' ranks patches "spread, ms a step" "speed-up"
one_rank=""
for ranks in 1 2 4 8; do
  s=$(per_step spread "$ranks" 4 2)
  one_rank=${one_rank:-$s}
  printf '%-6s %-8s %-22s %-10.2f\n' "$ranks" 4x2 "$s" "$(echo "$one_rank / $s" | bc -l)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
