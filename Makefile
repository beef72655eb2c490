# Thin wrapper over CMake: `make run` runs the bundled example, `make test`
# builds and runs every test, `make test-sanitize` runs them again under
# AddressSanitizer and UndefinedBehaviorSanitizer, `make fuzz` runs each
# fuzz target of tests/fuzz/targets.txt for FUZZ_TIME seconds, `make bench` runs the benchmarks
# and prints the table of ratios, `make python` builds the Python module and
# installs it where /usr/bin/python3 finds it, `make install PREFIX=P` installs
# every program, the module, the examples and the docs under P, `make check-docs` runs the
# docs' shell commands as written, `make format` puts the C++
# sources in the style of .clang-format, `make lint` runs the checks of the
# code (format, shell scripts, Python files, the list of Debian packages).
# Each build folder is configured from its preset in CMakePresets.json
# (release, sanitize, fuzz; `cmake --preset debug` gives a debug build).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 120
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build programs run python install test test-packages test-sanitize fuzz verify check-docs bench format lint clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake --preset release -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The program and the tools a run uses, without the tests and benchmarks.
programs: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target programs

run: programs
	mkdir -p runs/homogeneous
	cd runs/homogeneous && ../../$(BUILD)/cheb2d < ../../examples/homogeneous.par > homogeneous.log
	@echo "Console log and output files are in runs/homogeneous/"
	@if [ -x $(BUILD)/cheb2d-plot ]; then \
	  cd runs/homogeneous && ../../$(BUILD)/cheb2d-plot ../../examples/homogeneous.par > /dev/null && \
	  echo "Report: $$(pwd)/homogeneous_report/index.html"; \
	else \
	  echo "No report: cheb2d-plot is not built (install libpng-dev, then make clean run)"; \
	fi

# The module goes to the interpreter's site-packages for local installs
# when run as root (/usr/local/lib/python3.X/dist-packages), else to the
# user's (~/.local/lib/python3.X/site-packages); PYTHON_SITE overrides both.
PYTHON ?= /usr/bin/python3
PYTHON_SITE ?= $(shell $(PYTHON) -c 'import os, site; print(site.getsitepackages()[0] if os.geteuid() == 0 else site.getusersitepackages())')

python: $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target cheb2d_python || { echo "no Python module: install" \
	  "pybind11-dev and python3-dev (make test-packages, as root), then make clean python"; exit 1; }
	mkdir -p "$(PYTHON_SITE)"
	cp $(BUILD)/python/cheb2d*.so "$(PYTHON_SITE)/"
	@echo "installed $$(cd $(BUILD)/python && ls cheb2d*.so) in $(PYTHON_SITE)"
	@cd / && $(PYTHON) -c 'import cheb2d; print("import cheb2d:", cheb2d.__file__)' 2>/dev/null || \
	  echo "$(PYTHON_SITE) is not on the path of $(PYTHON): add it to PYTHONPATH"

# Every program into $(PREFIX)/bin, the Python module into
# $(PREFIX)/lib/python3.X/dist-packages (where /usr/bin/python3 finds it for
# /usr/local), the examples and the docs into $(PREFIX)/share/cheb2d.
PREFIX ?= /usr/local
install: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target installable
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages of .ci/packages.txt come first (installed when run as
# root), then a fresh configure so that CMake finds what was just installed.
# `ctest -L quick` runs the unit tests and whole runs alone.
test: test-packages
	cmake --preset release -B $(BUILD) $(CMAKE_FLAGS) > /dev/null
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-packages:
	@bash .ci/install-packages.sh

test-sanitize:
	cmake --preset sanitize -B $(SANITIZE_BUILD) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Each fuzz target runs for FUZZ_TIME seconds from its seeds in
# tests/fuzz/seeds/<target>, which are only read; new inputs go to a scratch
# corpus, crashes to $(FUZZ_BUILD)/crash-*.
FUZZ_TARGETS = $(shell grep -E '^[a-z_]+$$' tests/fuzz/targets.txt)
fuzz:
	cmake --preset fuzz -B $(FUZZ_BUILD) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	for t in $(FUZZ_TARGETS); do \
	  corpus=$(abspath $(FUZZ_BUILD))/corpus-$$t && rm -rf $$corpus && mkdir -p $$corpus && \
	  $(FUZZ_BUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=4096 \
	    -print_final_stats=1 -artifact_prefix=$(abspath $(FUZZ_BUILD))/ $$corpus $(CURDIR)/tests/fuzz/seeds/$$t || exit 1; \
	done

# Longer physics runs (several minutes): closed-form misfits, convergence
# orders, stability limits; every figure goes to runs/verify/report.txt.
# SECTIONS="stability box" runs only those (into report_partial.txt).
SECTIONS ?=
verify: build
	$(BUILD)/tests/physics/cheb2d_verify runs/verify $(SECTIONS)

# The shell commands of the README and docs/*.md, each run as written in a
# scratch project on this build, with the Python blocks, the examples' full
# runs included (about two minutes; the suite runs the others).
check-docs: build
	$(PYTHON) tests/docs/run_doc_commands.py . $(BUILD) --all

# With BASELINE_DIR set (bench/build_baseline.sh DIR builds it), the run-time
# sized program is also timed against the build-time sized one of DIR at 101
# and 201 points per side, on 1 and on COMPARE_THREADS threads.
BASELINE_DIR ?=
COMPARE_THREADS ?= 8
bench: build
	@test -x $(BUILD)/bench/cheb2d_bench || { echo "no benchmarks: Google Benchmark (libbenchmark-dev) is not installed"; exit 1; }
	@while read -r program; do echo "== $$program"; "$$program" || exit 1; done < $(BUILD)/bench/programs.txt
	@if [ -n "$(BASELINE_DIR)" ]; then \
	  bench/compare_speed.sh $(BUILD)/cheb2d $(BASELINE_DIR)/cheb2d-n100 $(BASELINE_DIR)/cheb2d-n200 1 $(COMPARE_THREADS); \
	else \
	  echo "no build-time sized baseline: bench/build_baseline.sh DIR, then make bench BASELINE_DIR=DIR"; \
	fi

# The C++ sources tracked by git, in place.
format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

# The checks a pre-commit configuration would run, as .ci/run runs them:
# the C++ format, shellcheck on every shell script, pyflakes on every Python
# file, and .ci/packages.txt against the tree and the configured $(BUILD).
SHELL_SCRIPTS = $(shell git ls-files | while read -r f; do head -n 1 "$$f" 2>/dev/null | grep -qE '^\#!.*\b(ba)?sh\b' && echo "$$f"; done)
lint:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
	shellcheck $(SHELL_SCRIPTS)
	git ls-files '*.py' | xargs pyflakes3
	bash .ci/check-packages.sh $(wildcard $(BUILD))

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) runs
