#!/usr/bin/env bash
# The default thread count against fixed counts on a busy machine. For each
# background load (BUSY busy processes, one spinning shell each) the script
# waits until the one-minute load average has taken the load in (the
# default reads it), then times whole runs of the bundled example at 101
# points a side: the default (OMP_NUM_THREADS unset: every processor,
# fewer under load) and each fixed count, by turns, the order flipped every
# repetition so that a drifting load weighs on all alike. It prints the
# median elapsed seconds of each and its speed over the default's.
#
# Usage: bench/thread_default.sh CHEB2D [FIXED_COUNTS...]
# Environment: LOADS (busy processes, default "0 4 8 16"), REPS (default 3),
# STEPS (default 600), SETTLE (seconds to wait after starting a load,
# default 60), WORK (scratch directory).
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 CHEB2D [FIXED_COUNTS...]" >&2
  exit 2
fi
exe=$(realpath "$1")
shift
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1 2 4 8 15)
read -ra loads <<<"${LOADS:-0 4 8 16}"
reps=${REPS:-3}
steps=${STEPS:-600}
settle=${SETTLE:-60}
work=${WORK:-$(mktemp -d)}
writer=${WRITE_PARAMS:-$(dirname "$exe")/tests/support/write_params}
[ -x "$writer" ] || { echo "no $writer: build the write_params target (or set WRITE_PARAMS)"; exit 2; }
mkdir -p "$work"
"$writer" seisfile=bench nt="$steps" dt=0.17 tord=4 model_type=1 xxs=500.0 zzs=200.0 source_type=1 aa=25.0 \
  alpha=10.0 ixa=10 ixe=90 irec=5 izrec=10 isamp=2 ssamp=300 ibound=2 icheck=100 istretch=1 gammax=0.99 \
  gammaz=0.99 >"$work/params"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT

# One run's elapsed seconds; threads "default" leaves OMP_NUM_THREADS unset.
timed_run() {
  local t0 t1
  t0=$(date +%s%N)
  if [ "$1" = default ]; then
    (cd "$work" && env -u OMP_NUM_THREADS "$exe" --quiet params >console.log 2>&1)
  else
    (cd "$work" && OMP_NUM_THREADS=$1 "$exe" --quiet params >console.log 2>&1)
  fi
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

configs=(default "${counts[@]}")
echo "$(nproc) processors; $steps steps of 101 x 101 points; $reps repetitions"
printf '%-5s %-14s' busy "load avg"
for c in "${configs[@]}"; do printf ' %12s' "$c"; done
printf '   (median seconds; speed over the default)\n'
for load in "${loads[@]}"; do
  for ((i = 0; i < load; i++)); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  ((load > 0)) && sleep "$settle"
  before=$(cut -d' ' -f1 /proc/loadavg)
  declare -A times=()
  for ((r = 0; r < reps; r++)); do
    order=("${configs[@]}")
    if ((r % 2 == 1)); then
      order=()
      for ((j = ${#configs[@]} - 1; j >= 0; j--)); do order+=("${configs[j]}"); done
    fi
    for c in "${order[@]}"; do times[$c]="${times[$c]:-} $(timed_run "$c")"; done
  done
  after=$(cut -d' ' -f1 /proc/loadavg)
  base=$(median "${times[default]}")
  printf '%-5s %-14s' "$load" "$before-$after"
  for c in "${configs[@]}"; do
    m=$(median "${times[$c]}")
    printf ' %5s (%4.2f)' "$m" "$(awk -v b="$base" -v m="$m" 'BEGIN { print b / m }')"
  done
  printf '\n'
  unset times
  stop_busy
done
