# Benchmarks: `make bench` builds the suite in $(BENCH_BUILD), times the
# library against the floor and the peers, and writes bench/RESULTS.md.
# Not part of `make test` (the golden-output checker is, through ctest).
BENCH_BUILD ?= build-bench
BENCH_PKGS := libbenchmark-dev
# R is optional: compare.py times R's arima when Rscript is there.
BENCH_OPTIONAL_PKGS := r-base-core

.PHONY: bench
bench:
	@scripts/ensure-packages.sh $(PKGS_BUILD) $(BENCH_PKGS)
	-@scripts/ensure-packages.sh $(BENCH_OPTIONAL_PKGS) 2>/dev/null || echo "R not installed: R's arima is left out"
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target dederir_bench dederir_gradient_bench dederir dederir_cli dederir_python_core
	$(BENCH_BUILD)/bench/dederir_bench --memory_out=$(BENCH_BUILD)/memory.json \
	  --benchmark_min_time=0.1 --benchmark_repetitions=15 --benchmark_out=$(BENCH_BUILD)/bench.json --benchmark_out_format=json
	$(BENCH_BUILD)/bench/dederir_gradient_bench --benchmark_min_time=0.3 --benchmark_repetitions=5 \
	  --benchmark_out=$(BENCH_BUILD)/gradient.json --benchmark_out_format=json
	/usr/bin/python3 bench/gradient_report.py $(BENCH_BUILD)/gradient.json > $(BENCH_BUILD)/gradient.md
	/usr/bin/python3 bench/compare.py --lib $(BENCH_BUILD)/libdederir.so --json $(BENCH_BUILD)/compare.json
	PYTHONPATH=$(BENCH_BUILD)/python /usr/bin/python3 bench/fit_compare.py > $(BENCH_BUILD)/fit.md
	PYTHONPATH=$(BENCH_BUILD)/python /usr/bin/python3 bench/toolkit_compare.py --json $(BENCH_BUILD)/toolkit.json
	PYTHONPATH=$(BENCH_BUILD)/python /usr/bin/python3 bench/many_bench.py --cli $(BENCH_BUILD)/tools/dederir \
	  > $(BENCH_BUILD)/many.md
	PYTHONPATH=$(BENCH_BUILD)/python /usr/bin/python3 bench/python_threads.py > $(BENCH_BUILD)/threads.md
	/usr/bin/python3 bench/eval_cost.py --build $(BENCH_BUILD) --plot bench/eval_cost.png > $(BENCH_BUILD)/eval_cost.md
	/usr/bin/python3 bench/report.py $(BENCH_BUILD)/bench.json $(BENCH_BUILD)/memory.json \
	  $(BENCH_BUILD)/compare.json bench/RESULTS.md $(BENCH_BUILD)/fit.md $(BENCH_BUILD)/many.md \
	  $(BENCH_BUILD)/gradient.md $(BENCH_BUILD)/threads.md $(BENCH_BUILD)/eval_cost.md
	@echo "wrote bench/RESULTS.md"
