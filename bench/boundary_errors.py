"""Standard errors of fits that end at the boundary, against statsmodels.

An MA(1) with theta = 0.95 at n = 100 (the case of issue 23): in most
samples the exact maximum lies at theta = 1, where dederir's fit ends with
status boundary.  For each sample: dederir's standard errors of the mean
and of sigma2 (given theta at the edge) beside statsmodels ARIMA(0, 0, 1)'s
(trend "c", its own maximum and its Hessian-based bse), the share of fits
with a standard error of the mean, and the wall time of both fitters in one
run, with the load average.

    PYTHONPATH=build/python /usr/bin/python3 bench/boundary_errors.py [replications]
"""
import os
import sys
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from timing import timed  # noqa: E402

import dederir  # noqa: E402


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    from statsmodels.tsa.arima.model import ARIMA
    samples = [dederir.simulate(100, ma=[[[0.95]]], cov=[[1.0]], seed=s)[:, 0] for s in range(1, reps + 1)]
    t_ours, fits = timed(lambda: [dederir.fit(y, 0, 1) for y in samples], repeat=1)

    def peer():
        out = []
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for y in samples:
                out.append(ARIMA(y, order=(0, 0, 1), trend="c").fit())
        return out
    t_peer, peers = timed(peer, repeat=1)
    load = os.getloadavg()
    boundary = [i for i, f in enumerate(fits) if f.status == "boundary"]
    with_se = [i for i in boundary if np.isfinite(fits[i].mean_se[0])]
    print("MA(1), theta = 0.95, n = 100, %d samples (load average %.1f %.1f %.1f)" % ((reps,) + load))
    print("dederir: %d end at the boundary, %d of them with a standard error of the mean and of sigma2"
          % (len(boundary), len(with_se)))
    ratio_mean = [fits[i].mean_se[0] / peers[i].bse[0] for i in with_se]
    ratio_sigma = [fits[i].cov_se[0, 0] / peers[i].bse[-1] for i in with_se]
    theta_peer = [-peers[i].params[1] for i in with_se]  # statsmodels writes 1 + theta B
    print("statsmodels' theta at those samples: median %.4f (min %.4f)" % (np.median(theta_peer), min(theta_peer)))
    print("se(mean) dederir / statsmodels: median %.3f, quartiles %.3f %.3f"
          % tuple(np.percentile(ratio_mean, [50, 25, 75])))
    print("se(sigma2) dederir / statsmodels: median %.3f, quartiles %.3f %.3f"
          % tuple(np.percentile(ratio_sigma, [50, 25, 75])))
    print("wall time, %d fits: dederir %.3f s, statsmodels %.3f s" % (reps, t_ours, t_peer))


if __name__ == "__main__":
    main()
