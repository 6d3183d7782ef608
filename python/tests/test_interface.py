"""The Python interface: argument checks before the library is called,
faults as DederirError, layouts and copies."""
import math

import numpy as np
import pytest

import dederir
import dederir._loglik

W = np.array([[0.5, -0.25], [1.5, 0.75], [-0.5, 1.0], [0.25, 0.125], [1.0, -1.0]])
PHI = np.array([[0.5, 0.1], [-0.2, 0.3]])
THETA = np.array([[0.2, 0.0], [0.1, -0.3]])
SIGMA = np.array([[1.0, 0.3], [0.3, 2.0]])

# (id, keyword arguments, text of the ValueError)
BAD_SHAPES = [
    ("data 1-D", dict(data=np.ones(5), ar=[[[0.5]]], cov=[[1.0]]), "data must be an (n, k) array"),
    ("data 3-D", dict(data=np.ones((5, 1, 1)), ar=[[[0.5]]], cov=[[1.0]]), "data must be an (n, k) array"),
    ("no rows", dict(data=np.ones((0, 2)), ar=[PHI], cov=SIGMA), "at least one row"),
    ("cov missing", dict(data=W, ar=[PHI]), "cov"),
    ("cov wrong shape", dict(data=W, ar=[PHI], cov=np.eye(3)), "cov must be a (2, 2) array"),
    ("Phi wrong shape", dict(data=W, ar=[np.eye(3)], cov=SIGMA), "Phi_1 must be a (2, 2) array"),
    ("Theta_2 wrong shape", dict(data=W, ma=[THETA, np.ones(2)], cov=SIGMA), "Theta_2 must be a (2, 2)"),
    ("ar as one matrix", dict(data=W, ar=PHI, cov=SIGMA), "sequence of (k, k) arrays"),
    ("no AR and no MA", dict(data=W, cov=SIGMA), "autoregressive or a moving-average part"),
    ("unknown residuals", dict(data=W, ar=[PHI], cov=SIGMA, residuals="smoothed"), "residuals must be"),
]


@pytest.mark.parametrize("name,kwargs,message", BAD_SHAPES, ids=[c[0] for c in BAD_SHAPES])
def test_wrong_shapes_raise_before_the_library_is_called(monkeypatch, name, kwargs, message):
    def no_library():
        raise AssertionError("the library was called")
    monkeypatch.setattr(dederir._loglik, "load_library", no_library)
    with pytest.raises(ValueError) as e:
        dederir.loglik(**kwargs)
    assert message in str(e.value)


# (id, model, fault code): k = 1 models that provoke each fault of the library.
FAULTS = [
    ("cov below 1e-15", dict(ar=[[[0.5]]], cov=[[1e-16]]), 9),
    ("cov negative", dict(ma=[[[0.5]]], cov=[[-1.0]]), 9),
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


def test_cov_is_not_modified_and_only_its_lower_triangle_is_used():
    cov = SIGMA.copy()
    cov[0, 1] = 99.0  # the library overwrites the upper triangle with the lower one
    before = cov.copy()
    r = dederir.loglik(W, ar=[PHI], ma=[THETA], cov=cov)
    np.testing.assert_array_equal(cov, before)
    ref = dederir.loglik(W, ar=[PHI], ma=[THETA], cov=SIGMA)
    assert (r.loglik, r.sumsq, r.logdet) == (ref.loglik, ref.sumsq, ref.logdet)


def test_layouts_and_dtypes_give_identical_results():
    ref = dederir.loglik(W, ar=[PHI, 0.5 * PHI.T], ma=[THETA], cov=SIGMA, residuals="exact")
    variants = [
        dict(data=np.asfortranarray(W), ar=np.array([PHI, 0.5 * PHI.T], order="F"),
             ma=[np.asfortranarray(THETA)], cov=np.asfortranarray(SIGMA)),
        dict(data=np.ascontiguousarray(W.T).T, ar=[PHI.T.copy().T, (0.5 * PHI).T],
             ma=(THETA.tolist(),), cov=SIGMA.tolist()),
        dict(data=np.repeat(W, 2, axis=0)[::2], ar=[PHI, 0.5 * PHI.T], ma=[THETA], cov=SIGMA),
    ]
    for v in variants:
        r = dederir.loglik(**v, residuals="exact")
        assert (r.loglik, r.sumsq, r.logdet) == (ref.loglik, ref.sumsq, ref.logdet)
        np.testing.assert_array_equal(r.residuals, ref.residuals)
    ints = dederir.loglik(np.round(W * 4).astype(np.int64), ar=[PHI], cov=np.eye(2, dtype=int))
    floats = dederir.loglik(np.round(W * 4), ar=[PHI], cov=np.eye(2))
    assert ints.loglik == floats.loglik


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
