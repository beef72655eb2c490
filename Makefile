# Thin wrapper over CMake: `make run` runs the bundled example, `make test`
# builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test survey-deps bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p runs/homogeneous
	cd runs/homogeneous && ../../$(BUILD)/cheb2d < ../../examples/homogeneous.par > homogeneous.log
	@echo "Console log and output files are in runs/homogeneous/"

test: build survey-deps
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The survey test needs GNU parallel: installed when missing and root,
# otherwise that test skips itself.
survey-deps:
	@command -v parallel >/dev/null 2>&1 || { \
	  if [ "$$(id -u)" = 0 ]; then \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq parallel >/dev/null 2>&1 || \
	    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq parallel; } || \
	    echo "GNU parallel could not be installed: the survey test will be skipped"; \
	  else \
	    echo "GNU parallel is not installed (Debian package parallel): the survey test will be skipped"; \
	  fi; }

clean:
	rm -rf $(BUILD) runs
