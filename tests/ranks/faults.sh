#!/usr/bin/env bash
# Faults of a run spread over MPI ranks. A rank killed with SIGKILL in the
# middle of the time loop: every other rank is gone within 10 s, the
# launcher's exit status is not 0, the run record says interrupted and no
# seismogram file claims to be complete. SIGTERM and SIGINT to the
# launcher: every rank stops after the same step, the record says
# interrupted, the message names the signal.
# Usage: faults.sh CHEB2D WRITE_PARAMS MPIEXEC
set -euo pipefail
cheb2d=$(realpath "$1") write_params=$(realpath "$2") mpiexec=$3
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
export OMP_NUM_THREADS=1
work=$(mktemp -d)
launcher=
cleanup() {
  # Only the launcher this script started, by its id.
  if [ -n "$launcher" ]; then kill -KILL "$launcher" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A run far longer than the test: 3 x 2 patches, a million steps.
"$write_params" nt=1000000 isamp=100 ssamp=100000 icheck=1000000 model_type=2 ixe=60 irec=6 izrec=4 \
  'x_breaks:=400 730' z_breaks:=200 'nx:=24 20 18' 'nz:=12 40' > "$work/long.par"

# start NAME RANKS: starts the launcher in $work/NAME, and waits until the
# run's record exists and the steps have gone on for a while.
start() {
  local dir=$work/$1
  mkdir -p "$dir"
  cd "$dir"
  "$mpiexec" -np "$2" "$cheb2d" "$work/long.par" > console 2> errors &
  launcher=$!
  cd - > /dev/null
  for _ in $(seq 600); do
    [ -s "$dir/run_run" ] && break
    sleep 0.1
  done
  [ -s "$dir/run_run" ] || fail "$1: no run record after 60 s"
  sleep 2
}

# The ranks of the launcher: its children, by their rank.
rank_pid() {
  local pid
  for pid in $(pgrep -P "$launcher"); do
    if tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -qx "OMPI_COMM_WORLD_RANK=$1"; then
      echo "$pid"
      return
    fi
  done
}

# Whether any of the processes runs (a zombie has ended).
running() {
  local pid
  for pid in "$@"; do
    case $(ps -o stat= -p "$pid" 2> /dev/null || true) in
      "" | Z*) ;;
      *) return 0 ;;
    esac
  done
  return 1
}

# finish NAME SECONDS: waits at most SECONDS for the launcher and its ranks;
# checks that the launcher ended with a status other than 0 and that the
# record says interrupted.
finish() {
  local dir=$work/$1 ranks status=0 waited=0
  ranks=$(pgrep -P "$launcher" || true)
  # shellcheck disable=SC2086
  while running "$launcher" $ranks && [ "$waited" -lt "$(($2 * 10))" ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if running "$launcher"; then
    fail "$1: the launcher still runs after $2 s"
    kill -KILL "$launcher"
  fi
  wait "$launcher" || status=$?
  launcher=
  [ "$status" != 0 ] || fail "$1: exit status 0"
  for pid in $ranks; do
    if running "$pid"; then fail "$1: rank process $pid still runs after $2 s"; fi
  done
  grep -qx "status = interrupted" "$dir/run_run" || fail "$1: the record says $(grep '^status' "$dir/run_run")"
  if [ -e "$dir/run_x" ] || [ -e "$dir/run_z" ]; then fail "$1: a seismogram file claims to be complete"; fi
  echo "$1: exit status $status after $((waited / 10)).$((waited % 10)) s"
}

start killed 3
victim=$(rank_pid 1)
if [ -z "$victim" ]; then
  fail "killed: no process of rank 1"
else
  kill -KILL "$victim"
  finish killed 10
fi

for signal in TERM INT; do
  start "$signal" 2
  kill -"$signal" "$launcher"
  finish "$signal" 10
  # Rank 0 says why and after which step; every rank stopped there.
  grep -q "cheb2d: interrupted by SIG[A-Z]* after step [0-9]* of 1000000" "$work/$signal/errors" ||
    fail "$signal: $(cat "$work/$signal/errors")"
done

[ "$failures" = 0 ] || exit 1
echo "every fault ended every rank"
