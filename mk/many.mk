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
