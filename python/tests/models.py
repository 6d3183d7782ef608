"""Random stationary, invertible VARMA models and data simulated from them
(by the toolkit's simulator, dederir.simulate)."""
import numpy as np

import dederir


def companion(mats):
    """Companion matrix of I - A_1 z - ... - A_m z^m."""
    m, k, _ = mats.shape
    c = np.zeros((m * k, m * k))
    c[:k, :] = np.hstack(list(mats))
    c[k:, :-k] = np.eye((m - 1) * k)
    return c


def stable(rng, k, order, radius):
    """A_1..A_order whose companion matrix has spectral radius `radius`.

    Scaling A_i by c**i scales every eigenvalue of the companion matrix by c.
    """
    if order == 0:
        return np.zeros((0, k, k))
    a = rng.standard_normal((order, k, k)) / np.sqrt(k)
    rho = max(abs(np.linalg.eigvals(companion(a))))
    c = radius / rho
    return np.array([a[i] * c ** (i + 1) for i in range(order)])


def random_cov(rng, k):
    b = rng.standard_normal((k, k))
    return b @ b.T / k + 0.5 * np.eye(k)


def random_model(seed, k, p, q, radius=0.7):
    rng = np.random.default_rng(seed)
    return stable(rng, k, p, radius), stable(rng, k, q, radius * 0.9), random_cov(rng, k), rng


def simulate(rng, phi, theta, sigma, n):
    """n observations of the model from the toolkit's simulator, seeded from rng."""
    return dederir.simulate(n, ar=list(phi), ma=list(theta), cov=sigma, seed=int(rng.integers(2 ** 63)))


def ma_infinity(phi, theta, count):
    """Weights Lambda_0..Lambda_{count-1} of w_t = sum_m Lambda_m a_{t-m}.

    Lambda_0 = I, Lambda_m = sum_i Phi_i Lambda_{m-i} - Theta_m.
    """
    k = (phi if len(phi) else theta).shape[1]
    lam = np.zeros((count, k, k))
    lam[0] = np.eye(k)
    for m in range(1, count):
        for i, f in enumerate(phi, start=1):
            if m - i >= 0:
                lam[m] += f @ lam[m - i]
        if m <= len(theta):
            lam[m] -= theta[m - 1]
    return lam
