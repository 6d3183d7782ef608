"""dederir.fit_many: one fit per series of a panel, on local threads or
through any executor (concurrent.futures, or a Dask distributed Client).

Each series is fitted exactly as dederir.fit fits it, so the results do not
depend on where or in what order the fits ran: local threads, a process
pool or the workers of a cluster give the same numbers bit for bit.  There
is no scheduler here: locally the C++ thread pool of the toolkit takes the
series one after another (the GIL released); with an executor the series go
out in chunks, one task per chunk, and the executor spreads the tasks over
its workers.
"""
import math
import os

from . import _core
from ._fit import FIT_OPTIONS, regressor_options
from ._input import count, series as _as_series

# The fit options fit_many takes: dederir.fit's, from the one schema, but
# threads (each fit runs on one thread: the panel's threads or workers are
# the parallelism).
_FIT_OPTIONS = [name for name, _, _ in FIT_OPTIONS if name != "threads"]

# The columns of the result: the first ones, then every field of the fit's
# result (the one schema's names, in its order), and error; the arrays and
# lists are kept as objects in their cells.
_FIRST = ["status", "loglik", "aic", "bic"]
COLUMNS = _FIRST + [c for c in _core.result_fields() if c not in _FIRST] + ["error"]


def _fit_chunk(arrays, p, q, options):
    """The fits of one chunk of series, one after another (the executor's
    workers are the parallelism): the task an executor runs.  A function of
    the module, so that process pools and clusters can pickle it by name."""
    return _core.fit_many(list(arrays), p, q, options, 1)


def _panel(series, id_column, columns):
    """(ids, items): the ids in order and, for each, the series (a Series of
    dederir._input: the (n, k) values and the names) or the ValueError that
    refused it."""
    if hasattr(series, "columns") and hasattr(series, "groupby"):  # a long pandas DataFrame
        if id_column is None:
            raise ValueError("a DataFrame panel is in long format: give id_column=, the column of series ids")
        if id_column not in series.columns:
            raise ValueError("the DataFrame has no column %r" % (id_column,))
        values = columns if columns is not None else [c for c in series.columns if c != id_column]
        missing = [c for c in values if c not in series.columns]
        if missing:
            raise ValueError("the DataFrame has no column %r" % (missing[0],))
        unnamed = series[id_column].isna().to_numpy()
        if unnamed.any():  # groupby would drop these rows without a word
            raise ValueError("the id column %r holds a missing id at row %r of the DataFrame"
                             % (id_column, series.index[unnamed.argmax()]))
        groups = series.groupby(id_column, sort=False)[list(values)]
        pairs = [(sid, group) for sid, group in groups]
    elif hasattr(series, "items"):  # a mapping id -> series
        pairs = list(series.items())
    else:  # a sequence of series, ids 0, 1, ...
        pairs = list(enumerate(series))
    ids, items = [], []
    for sid, data in pairs:
        ids.append(sid)
        try:
            items.append(_as_series(data))
        except ValueError as e:
            items.append(e)
    if len(set(ids)) != len(ids):
        raise ValueError("the panel names a series id twice")
    return ids, items


def _workers(executor):
    """The number of tasks the executor runs at once (a guess for pools that do not say)."""
    if hasattr(executor, "nthreads") and hasattr(executor, "scatter"):  # a Dask Client
        return max(1, sum(executor.nthreads().values()))
    return max(1, getattr(executor, "_max_workers", None) or os.cpu_count() or 1)


def _run_on(executor, arrays, p, q, options, chunk_size):
    """The fields of every fit of arrays, through the executor's tasks."""
    if chunk_size is None:
        # About four chunks per worker: enough to even out slow and fast
        # series, few enough that a task's overhead does not matter.
        chunk_size = max(1, math.ceil(len(arrays) / (4 * _workers(executor))))
    dask = hasattr(executor, "scatter") and hasattr(executor, "gather")
    futures = []
    for start in range(0, len(arrays), chunk_size):
        chunk = arrays[start:start + chunk_size]
        if dask:  # each task is different work; no need to hash the arrays into a key
            futures.append(executor.submit(_fit_chunk, chunk, p, q, options, pure=False))
        else:
            futures.append(executor.submit(_fit_chunk, chunk, p, q, options))
    done = executor.gather(futures) if dask else [f.result() for f in futures]
    # A task's result must be the fields of each fit of its chunk: anything
    # else (an executor that drops or adds results) would be matched to the
    # wrong series or turned into a row of nonsense.
    if len(done) != len(futures):
        raise RuntimeError("the executor returned %d results for %d tasks" % (len(done), len(futures)))
    for start, fields in zip(range(0, len(arrays), chunk_size), done):
        size = len(arrays[start:start + chunk_size])
        if not isinstance(fields, (list, tuple)) or len(fields) != size:
            raise RuntimeError("the executor returned %s for a task of %d series, not one fit per series"
                               % ("%d results" % len(fields) if isinstance(fields, (list, tuple))
                                  else "a %s" % type(fields).__name__, size))
        for f in fields:
            if not isinstance(f, dict) or "status" not in f:
                raise RuntimeError("the executor returned a %s for a series, not the fields of a fit"
                                   % type(f).__name__)
    return [fields for chunk in done for fields in chunk]


def fit_many(series, p, q, executor=None, *, id_column=None, columns=None, threads=None, chunk_size=None,
             **options):
    """Fit a VARMA(p, q) (with a mean term unless mean=False) to every series of a panel.

    series: a mapping id -> series (each an (n, k) array, a 1-D array or a
    pandas object, as dederir.fit takes), a long pandas DataFrame with the
    ids in column id_column (the rows of an id in time order; the series are
    the columns named in columns, default every other column), or a
    sequence of series (ids 0, 1, ...).  The series may differ in n and k.

    executor: None fits on local threads (threads of them, default one per
    processor), in one call of the C++ thread pool; otherwise any
    concurrent.futures.Executor or a Dask distributed.Client, to which the
    series are sent in chunks of chunk_size (default: about four chunks per
    worker).

    options: dederir.fit's options by name (dederir.FIT_OPTIONS), but
    threads (each fit runs on one thread: the panel's threads or workers
    are the parallelism).

    Returns a pandas DataFrame indexed by series id, in the panel's order,
    with one row per series: status (converged, max_evals, stalled,
    degenerate, boundary, time_limit, failed, or error for a series the fit
    refuses, with the reason in column error), loglik, aic, bic, names (the
    series' names: a DataFrame's columns, else y1, y2, ...), the estimates
    and everything dederir.fit reports.  A series that fails never stops the others.
    """
    import pandas as pd
    unknown = sorted(set(options) - set(_FIT_OPTIONS))
    if unknown:
        raise TypeError("fit_many() got an unexpected keyword argument %r" % unknown[0])
    opts = regressor_options(options)
    p, q = count(p, "p", "order"), count(q, "q", "order")
    threads = 0 if threads is None else count(threads, "threads")
    if chunk_size is not None:
        chunk_size = count(chunk_size, "chunk_size")
    ids, items = _panel(series, id_column, columns)
    # The series' names in the parameter names, when every series has the same.
    labels = {tuple(item.labels()) for item in items if not isinstance(item, ValueError)}
    if len(labels) == 1 and "names" not in opts:
        opts["names"] = list(next(iter(labels)))

    # Fit the series Python accepted; the refused ones keep their reason.
    good = [i for i, item in enumerate(items) if not isinstance(item, ValueError)]
    arrays = [items[i].values for i in good]
    if executor is None:
        fields = _core.fit_many(arrays, p, q, opts, threads)
    else:
        fields = _run_on(executor, arrays, p, q, opts, chunk_size)
    rows = [None] * len(items)
    for i, f in zip(good, fields):
        rows[i] = dict(f, names=items[i].labels()) if "names" not in opts else f
    for i, item in enumerate(items):
        if rows[i] is None:
            rows[i] = {"p": p, "q": q, "status": "error", "error": str(item)}

    frame = pd.DataFrame([[row.get(c) for c in COLUMNS] for row in rows], columns=COLUMNS,
                         index=pd.Index(ids, name=id_column or "id"))
    # Counts stay integers where a refused series has none.
    for c in ("k", "p", "q", "n", "n_params", "evaluations", "starts", "starts_at_best"):
        frame[c] = frame[c].astype("Int64")
    return frame
