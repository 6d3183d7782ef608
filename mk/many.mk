# Many series: fit_many, `dederir fit-many`, dederir.fit_many (its tests run a
# Dask LocalCluster of worker processes), and the throughput benchmark.
PKGS_TEST += python3-distributed python3-pandas

.PHONY: bench-many

# Throughput against threads and a local Dask cluster, printed as the
# Markdown section that `make bench` puts in bench/RESULTS.md.
# BENCH_MANY_FLAGS=--heavy adds the k = 2 VARMA(1, 1) panel (minutes on one thread).
bench-many: build
	PYTHONPATH=$(abspath $(BUILD))/python /usr/bin/python3 bench/many_bench.py \
	  --cli $(BUILD)/tools/dederir $(BENCH_MANY_FLAGS)

# The thread pool, fit_many and the short runs of every parallel loop of the
# fitter and the toolkit (many/tests/test_threads.cpp: a fit's starts and
# standard errors, fit_many, select_orders) under ThreadSanitizer (part of
# `make test`); the flags and options of the other
# sanitizer builds (mk/robustness.mk).  clang links the sanitizer runtime
# into executables only, so the shared library leaves its references to it
# undefined (-z undefs), to be resolved by the test executable that loads it.
TSAN_MANY_BUILD ?= build-tsan-many
TEST_EXTRA += test-tsan-many
.PHONY: test-tsan-many
test-tsan-many: deps
	cmake -S . -B $(TSAN_MANY_BUILD) $(SAN_CMAKE) "-DDEDERIR_COMPONENTS=api;fit;toolkit;many" \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(TSAN_FLAGS) -Wl,-z,undefs" >/dev/null
	cmake --build $(TSAN_MANY_BUILD) -j $(JOBS) --target many_tests thread_tests
	cd $(TSAN_MANY_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -R '^(FitMany|EvaluateMany|ThreadPool|Threads)\.'
