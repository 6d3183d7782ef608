"""The Python interface: input refused before the library is called,
faults as DederirError, layouts and copies."""
import math

import numpy as np
import pytest

import dederir

W = np.array([[0.5, -0.25], [1.5, 0.75], [-0.5, 1.0], [0.25, 0.125], [1.0, -1.0]])
PHI = np.array([[0.5, 0.1], [-0.2, 0.3]])
THETA = np.array([[0.2, 0.0], [0.1, -0.3]])
SIGMA = np.array([[1.0, 0.3], [0.3, 2.0]])

# (id, keyword arguments, text of the ValueError).  Shapes and values are
# judged by the C++ API's validation, the words every interface uses (the
# shared table of those is run in test_packages.py); the rest by the package.
BAD_INPUT = [
    ("data 3-D", dict(data=np.ones((5, 1, 1)), ar=[[[0.5]]], cov=[[1.0]]),
     "data must be an (n, k) array, got 3 dimensions"),
    ("no rows", dict(data=np.ones((0, 2)), ar=[PHI], cov=SIGMA), "data has no observations"),
    ("cov missing", dict(data=W, ar=[PHI]), "cov (the innovation covariance) is required"),
    ("cov wrong shape", dict(data=W, ar=[PHI], cov=np.eye(3)), "Phi_1 is 2 x 2, expected 3 x 3"),
    ("Phi wrong shape", dict(data=W, ar=[np.eye(3)], cov=SIGMA), "Phi_1 is 3 x 3, expected 2 x 2"),
    ("Theta_2 not a matrix", dict(data=W, ma=[THETA, np.ones(2)], cov=SIGMA),
     "Theta_2 must be a matrix (2-D array), got 1 dimensions"),
    ("ar as one matrix", dict(data=W, ar=PHI, cov=SIGMA), "ar must be a sequence of (k, k) arrays"),
    ("no AR and no MA", dict(data=W, cov=SIGMA), "the model needs an autoregressive or a moving-average part"),
    ("unknown residuals", dict(data=W, ar=[PHI], cov=SIGMA, residuals="smoothed"), "residuals must be"),
    ("Inf in the data", dict(data=np.where(W == 1.0, np.inf, W), ar=[PHI], cov=SIGMA),
     "the data hold a non-finite value (inf) at observation 3, series 2"),
    ("every value missing", dict(data=np.full_like(W, np.nan), ar=[PHI], cov=SIGMA),
     "the data have no observed value (every entry is missing)"),
    ("NaN scale", dict(data=W, ar=[PHI], cov=SIGMA, scale=np.nan),
     "scale must be a positive finite number, got nan"),
    ("NaN psi_tol", dict(data=W, ar=[PHI], cov=SIGMA, psi_tol=float("nan")),
     "psi_tol must be a finite number >= 0, got nan"),
    ("complex data", dict(data=W + 0j, ar=[PHI], cov=SIGMA), "data is complex"),
    ("complex Phi", dict(data=W, ar=[PHI + 1j], cov=SIGMA), "Phi_1 is complex"),
    ("complex scale", dict(data=W, ar=[PHI], cov=SIGMA, scale=1 + 0j), "scale is complex"),
    ("boolean in object data", dict(data=np.array([[0.5, 1.0], [True, 2.0]], dtype=object), ar=[PHI],
                                    cov=SIGMA), "data holds a boolean (True) at observation 2, series 1"),
    ("boolean data", dict(data=W > 0, ar=[PHI], cov=SIGMA), "data holds booleans, not numbers"),
    ("text in the data", dict(data=[["0.5", "x"], ["1", "2"]], ar=[PHI], cov=SIGMA), "data must hold numbers"),
]


@pytest.mark.parametrize("name,kwargs,message", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_raises_value_error_in_words(name, kwargs, message):
    with pytest.raises(ValueError) as e:
        dederir.loglik(**kwargs)
    assert message in str(e.value)


# A fit's tolerances are refused in the words of a model file's "psi_tol"
# and of `dederir fit --psi-tol` (the fit took psi_tol=-1 and tol=nan).
BAD_FIT_OPTIONS = [
    (dict(psi_tol=-1.0), "psi_tol must be a finite number >= 0, got -1"),
    (dict(psi_tol=float("inf")), "psi_tol must be a finite number >= 0, got inf"),
    (dict(tol=float("nan")), "tol must be a positive finite number, got nan"),
    (dict(tol=0.0), "tol must be a positive finite number, got 0"),
]


@pytest.mark.parametrize("kwargs,message", BAD_FIT_OPTIONS)
def test_fit_tolerances_refused_in_words(kwargs, message):
    with pytest.raises(ValueError) as e:
        dederir.fit(W, 1, 0, **kwargs)
    assert str(e.value) == message


def test_a_masked_array_without_masked_values_and_a_1d_series_are_data():
    ref = dederir.loglik(W[:, :1], ar=[[[0.5]]], cov=[[1.0]])
    for data in (np.ma.masked_array(W[:, :1], mask=False), W[:, 0], list(W[:, 0])):
        r = dederir.loglik(data, ar=[0.5], cov=1.0)
        assert (r.loglik, r.sumsq, r.logdet) == (ref.loglik, ref.sumsq, ref.logdet)


# (id, model, fault code): k = 1 models that provoke each fault of the library.
FAULTS = [
    ("cov below 1e-15", dict(ar=[[[0.5]]], cov=[[1e-16]]), 9),
    ("unit root", dict(ar=[[[1.0]]], cov=[[1.0]]), 10),
    ("AR(1) with phi = 0", dict(ar=[[[0.0]]], cov=[[1.0]]), 11),
    ("non-invertible MA", dict(ma=[[[2.0]]], cov=[[1.0]]), 12),
]


@pytest.mark.parametrize("name,model,code", FAULTS, ids=[c[0] for c in FAULTS])
def test_faults_raise_dederir_error_in_words(name, model, code):
    with pytest.raises(dederir.DederirError) as e:
        dederir.loglik(W[:, :1], **model)
    assert e.value.code == code
    assert str(e.value) == "dederir fault %d: %s" % (code, dederir.fault_message(code))
    assert dederir.fault_message(code) not in ("success", "unknown fault code")


def test_cov_is_not_modified_and_an_asymmetric_cov_is_refused():
    # The library reads only the lower triangle: an upper triangle that says
    # something else must be refused, not ignored.
    cov = SIGMA.copy()
    cov[0, 1] = 99.0
    before = cov.copy()
    with pytest.raises(ValueError, match="cov is not symmetric"):
        dederir.loglik(W, ar=[PHI], ma=[THETA], cov=cov)
    np.testing.assert_array_equal(cov, before)
    cov = SIGMA.copy()
    dederir.loglik(W, ar=[PHI], ma=[THETA], cov=cov)
    np.testing.assert_array_equal(cov, SIGMA)


def test_layouts_and_dtypes_give_identical_results():
    ref = dederir.loglik(W, ar=[PHI, 0.5 * PHI.T], ma=[THETA], cov=SIGMA, residuals="exact")
    variants = [
        dict(data=np.asfortranarray(W), ar=np.array([PHI, 0.5 * PHI.T], order="F"),
             ma=[np.asfortranarray(THETA)], cov=np.asfortranarray(SIGMA)),
        dict(data=np.ascontiguousarray(W.T).T, ar=[PHI.T.copy().T, (0.5 * PHI).T],
             ma=(THETA.tolist(),), cov=SIGMA.tolist()),
        dict(data=np.repeat(W, 2, axis=0)[::2], ar=[PHI, 0.5 * PHI.T], ma=[THETA], cov=SIGMA),
        # C-order memory that is no double's address (a buffer at an odd offset)
        dict(data=np.frombuffer(b"\0" + W.tobytes(), dtype=np.float64, offset=1).reshape(W.shape),
             ar=[PHI, 0.5 * PHI.T], ma=[THETA], cov=SIGMA),
    ]
    for v in variants:
        r = dederir.loglik(**v, residuals="exact")
        assert (r.loglik, r.sumsq, r.logdet) == (ref.loglik, ref.sumsq, ref.logdet)
        np.testing.assert_array_equal(r.residuals, ref.residuals)
    ints = dederir.loglik(np.round(W * 4).astype(np.int64), ar=[PHI], cov=np.eye(2, dtype=int))
    floats = dederir.loglik(np.round(W * 4), ar=[PHI], cov=np.eye(2))
    assert ints.loglik == floats.loglik


# loglik reads a C-order float64 array where it lies: memory the process
# may not write (a file mapped read-only) evaluates as a copy of it does,
# with and without a mean, with gaps, with either residuals.  A write into
# the caller's data ends the child with SIGSEGV.
READ_ONLY_CHILD = """
import mmap, sys, tempfile
import numpy as np
import dederir
phi, theta, sigma = (np.array(m) for m in eval(sys.argv[1]))
w = dederir.simulate(200, ar=[phi], ma=[theta], cov=sigma, seed=4)
w[[5, 77], [0, 1]] = np.nan if sys.argv[2] == "gaps" else w[[5, 77], [0, 1]]
with tempfile.TemporaryFile() as f:
    f.write(w.tobytes())
    f.flush()
    mapped = np.frombuffer(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ), dtype=np.float64).reshape(w.shape)
    for kw in (dict(), dict(mean=[0.5, -1.0]), dict(residuals="exact")):
        a = dederir.loglik(mapped, ar=[phi], ma=[theta], cov=sigma, **kw)
        b = dederir.loglik(w.copy(), ar=[phi], ma=[theta], cov=sigma, **kw)
        assert (a.loglik, a.sumsq, a.logdet) == (b.loglik, b.sumsq, b.logdet), kw
        assert a.residuals.tobytes() == b.residuals.tobytes(), kw
print("same")
"""


@pytest.mark.parametrize("gaps", ["complete", "gaps"])
def test_data_in_read_only_memory_evaluate_in_place(gaps):
    import subprocess
    import sys
    model = repr([PHI.tolist(), THETA.tolist(), SIGMA.tolist()])
    r = subprocess.run([sys.executable, "-c", READ_ONLY_CHILD, model, gaps], capture_output=True, text=True,
                       timeout=120)
    assert (r.returncode, r.stdout) == (0, "same\n"), r.stderr


# Ways of writing "no MA part": each must give the pure VAR(1).
NO_PART = [("omitted", None), ("empty tuple", ()), ("empty list", []),
           ("np.array of an empty list", np.array([])), ("empty stack", np.zeros((0, 2, 2)))]


@pytest.mark.parametrize("name,ma", NO_PART, ids=[c[0] for c in NO_PART])
def test_an_absent_part_in_any_spelling(name, ma):
    ref = dederir.loglik(W, ar=[PHI], cov=SIGMA)
    r = dederir.loglik(W, ar=[PHI], cov=SIGMA, **({} if ma is None else dict(ma=ma)))
    assert (r.loglik, r.sumsq, r.logdet) == (ref.loglik, ref.sumsq, ref.logdet)


def test_scale_enters_as_documented():
    # loglik = -((ln scale + 1.8378771) n k + sumsq / scale + logdet) / 2,
    # and the residuals do not depend on the scale.
    one = dederir.loglik(W, ar=[PHI], ma=[THETA], cov=SIGMA)
    four = dederir.loglik(W, ar=[PHI], ma=[THETA], cov=SIGMA, scale=4.0)
    n, k = W.shape
    assert four.sumsq == one.sumsq and four.logdet == one.logdet
    assert four.loglik == pytest.approx(
        -0.5 * ((math.log(4.0) + 1.8378771) * n * k + one.sumsq / 4.0 + one.logdet), rel=1e-15)
    np.testing.assert_array_equal(four.residuals, one.residuals)


def _outcome(kwargs):
    """What one loglik call gives: its numbers and residuals, or its error."""
    try:
        r = dederir.loglik(**kwargs)
        return ("ok", r.loglik, r.sumsq, r.logdet, r.residuals.tobytes())
    except (ValueError, dederir.DederirError) as e:
        return (type(e).__name__, str(e))


def _outcome_on_a_new_thread(kwargs):
    import threading
    out = []
    t = threading.Thread(target=lambda: out.append(_outcome(kwargs)))
    t.start()
    t.join()
    return out[0]


def test_a_call_is_independent_of_the_calls_before_it_on_its_thread():
    # The binding keeps each thread's arrays from call to call; a call after
    # calls of other shapes, models, residual kinds, missing values and
    # faults gives what it gives as the first call of a new thread, bit for bit.
    rng = np.random.default_rng(3)
    w1 = rng.standard_normal((60, 1))
    w2 = rng.standard_normal((30, 2))  # as many values as w1, another shape
    gappy = w2.copy()
    gappy[[3, 17], [0, 1]] = np.nan
    calls = [
        dict(data=w1, ar=[0.5], ma=[0.3], cov=1.0),
        dict(data=w2, ar=[PHI], ma=[THETA], cov=SIGMA, residuals="exact"),
        dict(data=w1, ma=[1.5], cov=1.0),  # not invertible: a fault
        dict(data=gappy, ar=[PHI], cov=SIGMA, mean=[0.1, -0.2]),
        dict(data=w2[:10], ar=[PHI], cov=SIGMA, residuals="exact"),
        dict(data=w1, ar=[-0.4], ma=[0.2], cov=2.0, residuals="exact"),
        dict(data=w2, ar=[PHI], ma=[THETA], cov=SIGMA),
    ]
    fresh = [_outcome_on_a_new_thread(c) for c in calls]
    assert [f[0] for f in fresh].count("ok") == len(calls) - 1
    for _ in range(2):
        assert [_outcome(c) for c in calls] == fresh
