"""dederir.fit_many: every row is the lone dederir.fit of its series, bit for
bit, whatever the panel's spelling, the thread count or the executor (thread
pool, process pool, a Dask cluster of worker processes); a series that
cannot be fitted has its own status and leaves the others as they are."""
import concurrent.futures
import struct

import numpy as np
import pandas as pd
import pytest

import dederir


def panel(count, n, seed):
    """count ARMA(1, 1) series of the toolkit's simulator, each with its own
    coefficients and seed."""
    rng = np.random.default_rng(seed)
    return {"s%03d" % i: dederir.simulate(n, ar=[[[0.2 + 0.6 * rng.random()]]],
                                          ma=[[[-0.5 + 0.4 * rng.random()]]], cov=[[1.0]], seed=seed * 1000 + i)
            for i in range(count)}


def same(a, b):
    """Equal values, floats bit for bit (NaN equal to NaN), arrays entry by entry."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
        return a.shape == b.shape and a.tobytes() == b.tobytes()
    if isinstance(a, float) and isinstance(b, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    if a is pd.NA or b is pd.NA:
        return a is b
    return a == b


def assert_same_fits(got, want):
    """The two frames hold the same fits: same ids in the same order, every
    column but the wall time equal cell by cell."""
    assert list(got.index) == list(want.index)
    for column in got.columns.drop("seconds"):
        for sid in got.index:
            assert same(got.at[sid, column], want.at[sid, column]), (sid, column, got.at[sid, column],
                                                                     want.at[sid, column])


@pytest.fixture(scope="module")
def small():
    """A panel of mixed lengths and its fits on local threads."""
    series = panel(12, 80, 1)
    series["s005"] = series["s005"][:50]
    return series, dederir.fit_many(series, 1, 1)


def test_each_row_is_the_lone_fit(small):
    series, table = small
    for sid in ("s000", "s005", "s011"):
        alone = dederir.fit(series[sid], 1, 1)
        for column in ("loglik", "aic", "bic", "mean", "ar", "ma", "cov", "mean_se", "ar_se", "ma_se", "cov_se",
                       "cov_scaled", "scale", "gradient_norm", "status", "status_text", "evaluations", "n", "k"):
            assert same(table.at[sid, column], getattr(alone, column)), (sid, column)


def long_frame(series):
    """The panel as a long DataFrame, rows sorted by time so that an id's
    rows are not adjacent, with a date column left out by columns=."""
    rows = [(t, sid, float(v)) for sid, w in series.items() for t, v in enumerate(w[:, 0])]
    rows.sort()
    return pd.DataFrame({"date": [r[0] for r in rows], "region": [r[1] for r in rows],
                         "y": [r[2] for r in rows]})


# The same panel spelled and run in different ways.
WAYS = [
    ("mapping of DataFrames", lambda s: dict(series={k: pd.DataFrame({"y": v[:, 0]}) for k, v in s.items()})),
    ("mapping of 1-D arrays", lambda s: dict(series={k: v[:, 0] for k, v in s.items()})),
    ("long DataFrame", lambda s: dict(series=long_frame(s), id_column="region", columns=["y"])),
    ("one thread", lambda s: dict(series=s, threads=1)),
    ("two threads", lambda s: dict(series=s, threads=2)),
    ("thread pool", lambda s: dict(series=s, executor=concurrent.futures.ThreadPoolExecutor(3))),
    ("process pool, chunks of 5", lambda s: dict(series=s, executor=concurrent.futures.ProcessPoolExecutor(2),
                                                  chunk_size=5)),
]


@pytest.mark.parametrize("way", WAYS, ids=[w[0] for w in WAYS])
def test_every_way_gives_the_same_fits(small, way):
    series, table = small
    kwargs = way[1](series)
    executor = kwargs.get("executor")
    try:
        got = dederir.fit_many(p=1, q=1, **kwargs)
    finally:
        if executor is not None:
            executor.shutdown()
    if "id_column" in kwargs:
        assert got.index.name == "region"
        got.index.name = "id"
    if "DataFrames" in way[0] or "id_column" in kwargs:  # the frames' column names
        assert all(names == ["y"] for names in got.names)
        got["names"] = table["names"]
    assert_same_fits(got, table)


def test_gappy_series_are_fitted_and_unfittable_ones_fail_alone(small):
    series, table = small
    spoiled = dict(series)
    gappy = np.array(series["s001"], dtype=float).reshape(-1)
    gappy[[0, 17, 40, 79]] = np.nan
    spoiled["nan"] = gappy
    spoiled["none"] = np.array([None if v != v else v for v in gappy], dtype=object)
    spoiled["sparse"] = np.array([0.5, np.nan, 1.0, np.nan, 2.0, 0.1] + [np.nan] * 30)
    spoiled["inf"] = np.array([0.5, np.inf, 1.0] * 20)
    spoiled["short"] = np.array([0.5, 1.0])
    got = dederir.fit_many(spoiled, 1, 1)
    reasons = {"sparse": "36 observations of 1 series hold 4 observed values, too few for a VARMA(1, 1)",
               "inf": "non-finite value (inf) at observation 2",
               "short": "too few for a VARMA(1, 1)"}
    for sid, reason in reasons.items():
        assert got.at[sid, "status"] == "error"
        assert reason in got.at[sid, "error"], got.at[sid, "error"]
    # The series with gaps (NaN, or None) are fitted: each row is the lone fit.
    alone = dederir.fit(gappy, 1, 1)
    for sid in ("nan", "none"):
        assert got.at[sid, "status"] == alone.status == "converged"
        assert same(got.at[sid, "loglik"], alone.loglik)
        assert same(got.at[sid, "ar"], alone.ar)
    assert_same_fits(got.drop(list(reasons) + ["nan", "none"]), table)
    assert got.loc[list(series), "error"].isna().all()


@pytest.mark.parametrize("bad, message", [
    (dict(series=pd.DataFrame({"id": ["a"], "y": [1.0]})), "give id_column="),
    (dict(series=pd.DataFrame({"id": ["a"], "y": [1.0]}), id_column="region"), "no column 'region'"),
    (dict(series={"a": np.ones(5)}, maxevals=10), "unexpected keyword argument 'maxevals'"),
    (dict(series=pd.DataFrame({"id": ["a", None, "a"], "y": [1.0, 2.0, 3.0]}, index=[10, 11, 12]),
          id_column="id"), r"the id column 'id' holds a missing id at row 11 of the DataFrame"),
    (dict(series=pd.DataFrame({"id": ["a", "b", np.nan], "y": [1.0, 2.0, 3.0]}), id_column="id"),
     r"holds a missing id at row 2 "),
], ids=["long frame without id_column", "no such id column", "misspelt option", "None id", "NaN id"])
def test_bad_calls_raise(bad, message):
    with pytest.raises((ValueError, TypeError), match=message):
        dederir.fit_many(p=1, q=0, **bad)


class Dropping(concurrent.futures.ThreadPoolExecutor):
    """An executor whose tasks come back with one result too few or one of
    the wrong kind, as a faulty or foreign executor might."""

    def __init__(self, spoil):
        super().__init__(max_workers=2)
        self.spoil = spoil

    def submit(self, fn, *args, **kwargs):
        return super().submit(lambda: self.spoil(fn(*args, **kwargs)))


@pytest.mark.parametrize("spoil, message", [
    (lambda fields: fields[:-1], "the executor returned 2 results for a task of 3 series, not one fit per series"),
    (lambda fields: fields + fields[:1], "returned 4 results for a task of 3 series"),
    (lambda fields: None, "returned a NoneType for a task of 3 series"),
    (lambda fields: [repr(f) for f in fields], "returned a str for a series, not the fields of a fit"),
], ids=["fewer", "more", "none", "not fields"])
def test_an_executor_with_the_wrong_results_raises(small, spoil, message):
    series, _ = small
    with Dropping(spoil) as pool, pytest.raises(RuntimeError, match=message):
        dederir.fit_many(series, 1, 1, pool, chunk_size=3)


def test_dask_cluster_of_worker_processes_equals_local_threads():
    """A LocalCluster of three worker processes on the loopback interface,
    started and stopped here, fits 300 short series to the local results."""
    distributed = pytest.importorskip("distributed")
    series = panel(300, 40, 7)
    local = dederir.fit_many(series, 1, 0)
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        remote = dederir.fit_many(series, 1, 0, executor=client)
        workers = client.run(lambda: __import__("os").getpid())
    assert len(set(workers.values())) == 3
    assert_same_fits(remote, local)
