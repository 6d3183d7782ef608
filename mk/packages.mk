# The Python and R packages as users install them.  `make test` installs
# both into $(PKG_PREFIX), a folder of this build, and runs their tests
# against the installed copies from outside the repository (the Python tests
# of the native suite use the extension built in $(BUILD)/python).
PKGS_BUILD += python3-dev pybind11-dev python3-pybind11 python3-setuptools python3-pip
PKGS_TEST += python3-pandas
TEST_EXTRA += test-packages

PKG_PREFIX ?= $(BUILD)/packages

.PHONY: test-packages test-python-package

test-packages: test-python-package

# pip builds the extension from the repository's sources with Debian's
# setuptools and pybind11 (no network, no build isolation).
test-python-package: build
	rm -rf $(PKG_PREFIX)/python python/build && mkdir -p $(PKG_PREFIX)/python
	DEDERIR_BUILD_JOBS=$(JOBS) /usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps \
	  --no-index --target $(PKG_PREFIX)/python ./python
	cd $(PKG_PREFIX) && PYTHONPATH=$(abspath $(PKG_PREFIX)/python) PYTHONDONTWRITEBYTECODE=1 \
	  DEDERIR_CLI=$(abspath $(BUILD))/tools/dederir \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider $(CURDIR)/python/tests $(CURDIR)/tools/tests
