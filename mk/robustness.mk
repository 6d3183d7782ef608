# Robustness: the native test suite under AddressSanitizer + UndefinedBehavior-
# Sanitizer and under ThreadSanitizer, the fuzzer's seed check and its bounded
# run, all part of `make test`; `make fuzz FUZZ_SECONDS=...` fuzzes for longer.
# The sanitizer builds configure the library, its tests and fuzz/; the
# AddressSanitizer build also the components the toolkit's fuzz target needs
# (api, fit, toolkit), of which only that target is built: ctest leaves out
# the tests of theirs it did not build (NAME_NOT_BUILT) and the installed
# package's (tested in the plain build: a consumer built without the
# sanitizer cannot link the sanitized archives).  The threads of the
# components run under ThreadSanitizer in test-tsan-many (mk/many.mk).
PKGS_TEST += clang-14 libclang-rt-14-dev
TEST_EXTRA += test-asan test-fuzz test-tsan

ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_SECONDS ?= 600

SAN_CMAKE := -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g
TSAN_FLAGS := -fsanitize=thread -g
export ASAN_OPTIONS ?= detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1

.PHONY: asan-build tsan-build test-asan test-tsan test-fuzz fuzz fuzz-toolkit

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) $(SAN_CMAKE) -DDEDERIR_COMPONENTS="api;fit;toolkit;fuzz" -DDEDERIR_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" -DCMAKE_C_FLAGS="$(ASAN_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(ASAN_FLAGS) -Wl,-z,undefs" >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests dederir_fuzz dederir_make_seeds dederir_fuzz_toolkit

tsan-build: deps
	cmake -S . -B $(TSAN_BUILD) $(SAN_CMAKE) -DDEDERIR_COMPONENTS= \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests

test-asan: asan-build
	cd $(ASAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -E '^fuzz_|_NOT_BUILT$$|^installed_package$$'

test-tsan: tsan-build
	cd $(TSAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# The toolkit's fuzz target for as long as asked.
fuzz-toolkit: asan-build
	FUZZ_FRESH=0 sh fuzz/run-fuzzer.sh $(ASAN_BUILD)/fuzz/dederir_fuzz_toolkit fuzz/toolkit-seeds \
	  $(ASAN_BUILD)/fuzz/toolkit-long -max_total_time=$(FUZZ_SECONDS)

# Seed check, then a bounded run from a fresh corpus with a fixed seed.
test-fuzz: asan-build
	cd $(ASAN_BUILD) && ctest --output-on-failure --no-tests=error -R '^fuzz_'

fuzz: asan-build
	FUZZ_FRESH=0 sh fuzz/run-fuzzer.sh $(ASAN_BUILD)/fuzz/dederir_fuzz fuzz/seeds \
	  $(ASAN_BUILD)/fuzz/long -max_total_time=$(FUZZ_SECONDS)
