"""Residuals and likelihood against an independent dense computation from the
full nk x nk covariance Gamma of the stacked observations w (time in order).

  exact residuals   a^_t = sum_{u >= t} Sigma Lambda_{u-t}' (Gamma^-1 w)_u
  log-likelihood    -(n k 1.8378771 + w' Gamma^-1 w + ln det Gamma) / 2
  conditional       u_t = L^-1 e_t, e_t = w_t - sum Phi_i w_{t-i} + sum Theta_j e_{t-j}
                    with every value before time 1 set to zero

Lambda_m are the weights of w_t = sum_m Lambda_m a_{t-m}; the autocovariances
Gamma(h) = sum_m Lambda_{m+h} Sigma Lambda_m' are summed until the terms are
below rounding (spectral radius 0.7: 0.7^400 ~ 1e-62).  psi_tol = 0 keeps
every inverse MA weight, so the library's result is exact too and the two
agree to rounding: relative 1e-10 covers the conditioning of Gamma for these
models (its condition number stays below 1e3) with a wide margin.
"""
import numpy as np
import pytest

import dederir
from models import ma_infinity, random_model, simulate

LN_2PI_STORED = 1.8378771


def dense_reference(w, phi, theta, sigma):
    n, k = w.shape
    lam = ma_infinity(phi, theta, n + 400)
    # Gamma(h) = E[w_{t+h} w_t'], h = 0..n-1
    gam = [sum(lam[m + h] @ sigma @ lam[m].T for m in range(400)) for h in range(n)]
    big = np.zeros((n * k, n * k))
    for u in range(n):
        for t in range(n):
            big[u * k:(u + 1) * k, t * k:(t + 1) * k] = gam[u - t] if u >= t else gam[t - u].T
    x = np.linalg.solve(big, w.ravel()).reshape(n, k)
    exact = np.array([sum(sigma @ lam[u - t].T @ x[u] for u in range(t, n)) for t in range(n)])
    sign, logdet = np.linalg.slogdet(big)
    assert sign > 0
    loglik = -0.5 * (n * k * LN_2PI_STORED + w.ravel() @ x.ravel() + logdet)
    return exact, loglik


def conditional_reference(w, phi, theta, sigma):
    n, k = w.shape
    e = np.zeros((n, k))
    for t in range(n):
        e[t] = w[t]
        for i, m in enumerate(phi, start=1):
            if t - i >= 0:
                e[t] -= m @ w[t - i]
        for j, m in enumerate(theta, start=1):
            if t - j >= 0:
                e[t] += m @ e[t - j]
    return np.linalg.solve(np.linalg.cholesky(sigma), e.T).T


CASES = [(1, 1, 0), (1, 1, 1), (2, 0, 1), (2, 2, 1), (3, 1, 2), (3, 2, 2), (4, 1, 1)]


@pytest.mark.parametrize("k,p,q", CASES, ids=["k%d_p%d_q%d" % c for c in CASES])
def test_exact_and_conditional_residuals_and_loglik(k, p, q):
    phi, theta, sigma, rng = random_model(77 + 100 * k + 10 * p + q, k, p, q)
    w = simulate(rng, phi, theta, sigma, 25)
    exact_ref, loglik_ref = dense_reference(w, phi, theta, sigma)

    exact = dederir.loglik(w, ar=phi, ma=theta, cov=sigma, psi_tol=0.0, residuals="exact")
    cond = dederir.loglik(w, ar=phi, ma=theta, cov=sigma, psi_tol=0.0)
    assert exact.residuals.shape == w.shape
    np.testing.assert_allclose(exact.residuals, exact_ref, rtol=0, atol=1e-10 * abs(exact_ref).max())
    np.testing.assert_allclose(cond.residuals, conditional_reference(w, phi, theta, sigma),
                               rtol=0, atol=1e-12 * abs(w).max())
    assert exact.loglik == pytest.approx(loglik_ref, rel=1e-10)
    # The kind of residuals does not change the likelihood.
    assert (exact.loglik, exact.sumsq, exact.logdet) == (cond.loglik, cond.sumsq, cond.logdet)
