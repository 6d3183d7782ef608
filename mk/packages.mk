# The Python and R packages as users install them.  `make test` installs
# both into $(PKG_PREFIX), a folder of this build, and runs their tests
# against the installed copies from outside the repository (the Python tests
# of the native suite use the extension built in $(BUILD)/python):
#   Python: pip builds the extension from the repository's sources with
#           Debian's setuptools and pybind11 (no network, no build isolation);
#   R:      R CMD build makes the self-contained tarball (it follows the
#           links of r/src/vendor to the C++ sources), R CMD check installs it into
#           $(PKG_PREFIX)/R/dederir.Rcheck and runs its testthat tests, and
#           fails on any WARNING or ERROR (with no repository configured,
#           so that it does not look for CRAN's index).
# The Python tests then also run the installed R package, which must give
# the same numbers bit for bit (and the CLI's tests compare the CLI with the
# installed Python package).
PKGS_BUILD += python3-dev pybind11-dev python3-pybind11 python3-setuptools python3-pip
PKGS_BUILD += r-base-dev r-cran-rcpp
# r-cran-forecast (with ggplot2) for the tests of forecast.varma_fit, accuracy and autoplot.
PKGS_TEST += python3-pandas r-cran-testthat r-cran-jsonlite r-cran-forecast r-cran-ggplot2
TEST_EXTRA += test-packages

PKG_PREFIX ?= $(BUILD)/packages
PKG_PY := $(abspath $(PKG_PREFIX))/python
PKG_R := $(abspath $(PKG_PREFIX))/R
PKG_PYTEST = cd $(PKG_PREFIX) && PYTHONPATH=$(PKG_PY) PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg \
  DEDERIR_CLI=$(abspath $(BUILD))/tools/dederir DEDERIR_R_LIBRARY=$(PKG_R)/dederir.Rcheck \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider

.PHONY: test-packages python-package r-package

test-packages: python-package r-package
	$(PKG_PYTEST) $(CURDIR)/python/tests $(CURDIR)/tools/tests

python-package: build
	rm -rf $(PKG_PY) python/build && mkdir -p $(PKG_PY)
	DEDERIR_BUILD_JOBS=$(JOBS) /usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps \
	  --no-index --target $(PKG_PY) ./python

r-package: deps
	rm -rf $(PKG_R) && mkdir -p $(PKG_R)
	cd $(PKG_R) && R CMD build $(CURDIR)/r
	echo 'options(repos = character())' > $(PKG_R)/offline.Rprofile
	cd $(PKG_R) && R_PROFILE_USER=$(PKG_R)/offline.Rprofile MAKEFLAGS=-j$(JOBS) \
	  R CMD check --no-manual dederir_*.tar.gz
	@! grep -E "^\* .*\.\.\. (WARNING|ERROR)" $(PKG_R)/dederir.Rcheck/00check.log || \
	  (echo "R CMD check reported a WARNING or an ERROR" >&2; false)
