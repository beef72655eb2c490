# Thin wrapper over CMake: `make run` runs the bundled example, `make test`
# builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test test-packages bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p runs/homogeneous
	cd runs/homogeneous && ../../$(BUILD)/cheb2d < ../../examples/homogeneous.par > homogeneous.log
	@echo "Console log and output files are in runs/homogeneous/"
	@if [ -x $(BUILD)/tools/cheb2d-plot ]; then \
	  cd runs/homogeneous && ../../$(BUILD)/tools/cheb2d-plot ../../examples/homogeneous.par > /dev/null && \
	  echo "Report: $$(pwd)/homogeneous_report/index.html"; \
	else \
	  echo "No report: cheb2d-plot is not built (install libpng-dev, then make clean run)"; \
	fi

# The tool tests' Debian packages come first (installed when run as root),
# then a fresh configure so that CMake finds what was just installed.
test: test-packages
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) > /dev/null
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-packages:
	@bash tools/test-packages.sh

clean:
	rm -rf $(BUILD) runs
