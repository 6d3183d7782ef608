# The C++ API, the `dederir` command-line tool and the Python package.
PKGS_BUILD += libcli11-dev nlohmann-json3-dev libeigen3-dev
PKGS_TEST += python3-numpy python3-scipy python3-statsmodels python3-pytest

# The demo: the exact log-likelihood of a VARMA(1, 1) for quarterly US growth
# rates of real GDP, consumption and investment, then its maximum-likelihood fit.
DEMO_CMD = $(BUILD)/tools/dederir loglik --data examples/macro_growth.csv --model examples/macro_varma11.json \
  && $(BUILD)/tools/dederir fit --data examples/macro_growth.csv -p 1 -q 1
