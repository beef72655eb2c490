# Thin wrapper over CMake: `make run` runs the bundled example, `make test`
# builds and runs every test, `make bench` runs the benchmarks and prints the
# table of ratios.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p runs/homogeneous
	cd runs/homogeneous && ../../$(BUILD)/cheb2d < ../../examples/homogeneous.par > homogeneous.log
	@echo "Console log and output files are in runs/homogeneous/"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@test -x $(BUILD)/bench/cheb2d_bench || { echo "no benchmarks: Google Benchmark (libbenchmark-dev) is not installed"; exit 1; }
	$(BUILD)/bench/cheb2d_bench

clean:
	rm -rf $(BUILD) runs
