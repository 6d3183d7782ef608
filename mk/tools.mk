# The C++ API, the `dederir` command-line tool and the Python package.
PKGS_BUILD += libcli11-dev nlohmann-json3-dev libeigen3-dev
PKGS_TEST += python3-numpy python3-scipy python3-statsmodels python3-pytest python3-matplotlib python3-pandas

# The demo: the exact log-likelihood of a VARMA(1, 1) for quarterly US growth
# rates of real GDP, consumption and investment, the maximum-likelihood fit of
# a VAR(1) (interior, converged, with standard errors; a VARMA(1, 1) fit of
# these data ends at status boundary, an MA eigenvalue of modulus 1, without
# standard errors), written to $(BUILD)/demo/var1.json, then from Python the
# forecasts and residual checks of that fitted VAR(1) and the toolkit's plots
# (written to $(BUILD)/demo).
DEMO_CMD = $(BUILD)/tools/dederir loglik --data examples/macro_growth.csv --model examples/macro_varma11.json \
  && mkdir -p $(BUILD)/demo \
  && $(BUILD)/tools/dederir fit --data examples/macro_growth.csv -p 1 -q 0 --quiet --model-out $(BUILD)/demo/var1.json \
  && PYTHONPATH=$(BUILD)/python MPLBACKEND=Agg /usr/bin/python3 examples/plot_demo.py \
       --model $(BUILD)/demo/var1.json --out $(BUILD)/demo
