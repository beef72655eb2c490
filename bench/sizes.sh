#!/usr/bin/env bash
# The table of grid sizes: for each number of points per side, one run of
# the benchmark program (so that the ratios of a row come from one run)
# timing the fourth-order step in both arithmetics on one thread and on
# every processor, and the peak memory of a short run of the example in
# each arithmetic (on 8 threads). Usage:
#   bench/sizes.sh [BUILD_DIR] [POINTS...]      (default: build, 65 101 201 401 801)
set -euo pipefail
build=${1:-build}
shift || true
points=("$@")
[ ${#points[@]} -eq 0 ] && points=(65 101 201 401 801)
bench="$build/bench/cheb2d_bench"
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first"; exit 2; }
cores=$(nproc)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| points per side | exact, 1 thread | exact, $cores threads | fast, 1 thread | fast, $cores threads |" \
  "exact 1 thread / N^3 | peak memory, exact | peak memory, fast |"
echo "|---|---|---|---|---|---|---|---|"
for n in "${points[@]}"; do
  "$bench" --points="$n" --sizes-row --benchmark_color=false 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' | grep -a '^| [0-9]'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
