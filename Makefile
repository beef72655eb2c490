# Thin wrapper over CMake: `make run` runs the bundled example, `make test`
# builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test verify bench clean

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

# Longer physics runs (several minutes): closed-form misfits, convergence
# orders, stability limits; every figure goes to runs/verify/report.txt.
verify: build
	$(BUILD)/tests/physics/cheb2d_verify runs/verify

clean:
	rm -rf $(BUILD) runs
