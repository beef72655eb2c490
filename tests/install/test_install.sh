#!/bin/sh
# `cmake --install BUILD --prefix P` puts every program built in P/bin, each
# of which runs from there, the Python module where the docs say (it
# imports from there alone), and the examples and docs in P/share/cheb2d.
set -eu
build=${1:?usage: test_install.sh BUILD PYTHON}
python=${2:-/usr/bin/python3}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix/install.log"
fail() { echo "$*"; exit 1; }
for program in cheb2d cheb2d-survey cheb2d-export cheb2d-plot; do
  # The export and the report are built when their libraries are found.
  [ -x "$build/$program" ] || [ "$program" = cheb2d-export ] || [ "$program" = cheb2d-plot ] ||
    fail "$build/$program: not built beside cheb2d"
  [ -x "$build/$program" ] || continue
  "$prefix/bin/$program" --version | grep -q "^$program " || fail "$prefix/bin/$program does not run"
done
if ls "$build"/python/cheb2d*.so > /dev/null 2>&1; then
  site=$(ls -d "$prefix"/lib/python3.*/dist-packages)
  (cd / && PYTHONPATH=$site "$python" -c 'import cheb2d, sys; assert cheb2d.__file__.startswith(sys.argv[1]), cheb2d.__file__' "$site") ||
    fail "the module is not importable from $site"
fi
for f in examples/homogeneous.par examples/python/layered_shot.py docs/python.md README.md; do
  [ -f "$prefix/share/cheb2d/$f" ] || fail "$prefix/share/cheb2d/$f: not installed"
done
echo "installed under $prefix: $(cd "$prefix" && find . -type f | wc -l) files"
