#!/usr/bin/env bash
# Builds the program of an older commit whose grid size was fixed when it
# was compiled (CHEB2D_NX/CHEB2D_NZ), once for 101 and once for 201 points
# per side, in a folder outside the repository, for bench/compare_speed.sh:
#   bench/build_baseline.sh DIR [COMMIT]   ->  DIR/cheb2d-n100, DIR/cheb2d-n200
# The default commit, 1913a8c, is the last one with a build-time grid size;
# it is configured with that commit's own defaults (which compiled for the
# build machine's processor).
set -euo pipefail
dir=$(realpath -m "$1")
commit=${2:-1913a8c}
repo=$(cd "$(dirname "$0")/.." && pwd)
case "$dir/" in "$repo"/*) echo "build_baseline.sh: $dir is inside the repository; choose a folder outside it" >&2; exit 2 ;; esac
src="$dir/src-$commit"
rm -rf "$src" && mkdir -p "$src"
git -C "$repo" archive "$commit" | tar -x -C "$src"
for n in 100 200; do
  cmake -S "$src" -B "$dir/build-$commit-n$n" -DCMAKE_BUILD_TYPE=Release -DCHEB2D_NX=$n -DCHEB2D_NZ=$n \
    -DCHEB2D_TESTS=OFF -DCHEB2D_BENCH=OFF >/dev/null
  cmake --build "$dir/build-$commit-n$n" -j 4 --target cheb2d >/dev/null
  cp "$dir/build-$commit-n$n/cheb2d" "$dir/cheb2d-n$n"
  echo "$dir/cheb2d-n$n: commit $commit, $((n + 1)) x $((n + 1)) points"
done
