# Quick start:
#   make demo   builds the library and runs it on the bundled example data
#   make test   builds everything and runs every test
# Each target first installs the Debian packages it lacks (as root) or prints
# the apt-get line to run.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Packages of the core build and its tests; component fragments in mk/ add theirs.
PKGS_BUILD := cmake make g++ libgtest-dev libgmock-dev
PKGS_TEST :=
# Extra steps of `make test` after the native suite (sanitizers, Windows, ...).
TEST_EXTRA :=

-include mk/*.mk

.PHONY: all build test test-native demo deps clean
all: build

deps:
	@scripts/ensure-packages.sh $(PKGS_BUILD) $(PKGS_TEST)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test-native: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-native $(TEST_EXTRA)

# The main job; the command-line tool's fragment may replace it.
DEMO_CMD ?= $(BUILD)/examples/demo_host examples/demo_data.csv

demo: build
	$(DEMO_CMD)

clean:
	rm -rf $(BUILD) build-*
