"""The Python module against a numpy brute force, its errors, Ctrl-C, the GIL and the plot."""

import _thread
import json
import os
import pickle
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import motif


# ---- Brute force ----------------------------------------------------------------------------


def znorm_rows(w):
    """Rows z-normalised with the population deviation, from the residuals from each row's first
    value (exact where a row's values lie close together, whatever their offset); flat or
    non-finite rows become NaN."""
    w = np.asarray(w, dtype=float)
    with np.errstate(invalid="ignore", divide="ignore"):
        w = w - w[:, :1]
        mean = w.mean(axis=1, keepdims=True)
        sd = w.std(axis=1, keepdims=True)
        z = (w - mean) / sd
    bad = ~np.isfinite(w).all(axis=1) | (np.ptp(w, axis=1) == 0)
    z[bad] = np.nan
    return z


def brute_top(z, top, admissible, zone):
    """The motifs found in turn: each the closest admissible pair (ties: smaller i, then j) whose
    objects lie outside the zone of an object of an earlier motif."""
    n = len(z)
    d = np.sqrt(np.maximum(((z[:, None, :] - z[None, :, :]) ** 2).sum(axis=2), 0))
    i, j = np.triu_indices(n, 1)
    ok = admissible(i, j) & np.isfinite(d[i, j])
    left = np.zeros(n, dtype=bool)
    found = []
    for _ in range(top):
        keep = ok & ~left[i] & ~left[j]
        if not keep.any():
            break
        k = np.flatnonzero(keep)
        best = k[np.lexsort((j[k], i[k], d[i[k], j[k]]))[0]]
        a, b = int(i[best]), int(j[best])
        found.append((d[a, b], a, b))
        for loc in (a, b):
            left[max(0, loc - zone + 1) : loc + zone] = True
    return found


def brute_series(x, length, top=1, exclusion=None):
    x = np.asarray(x, dtype=float)
    w = np.lib.stride_tricks.sliding_window_view(x, length)
    zone = exclusion or length
    return brute_top(znorm_rows(w), top, lambda i, j: j - i >= zone, zone)


def brute_db(X, top=1):
    return brute_top(znorm_rows(X), top, lambda i, j: i != j, 1)


def assert_same(result, want, length):
    got = [(m.distance, m.i, m.j) for m in result.motifs]
    assert len(got) == len(want)
    for (gd, gi, gj), (wd, wi, wj) in zip(got, want):
        assert gd == pytest.approx(wd, abs=1e-9)
        assert (gi, gj) == (wi, wj)
    for m in result.motifs:
        assert m.i < m.j
        assert m.correlation == pytest.approx(1 - m.distance**2 / (2 * length))


# ---- Fixtures -------------------------------------------------------------------------------


def walk(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))


def planted(n, length, seed):
    """A walk with a near-copy of one window elsewhere, a NaN and a flat stretch."""
    x = walk(n, seed)
    x[400 : 400 + length] = x[50 : 50 + length] + 0.01 * np.sin(np.arange(length))
    x[250] = np.nan
    x[300 : 300 + 2 * length] = 7.0
    return x


# ---- Results against the brute force --------------------------------------------------------

SERIES_CASES = [
    # (name, values, length, top, exclusion)
    ("walk", walk(500, 1), 16, 1, None),
    ("walk top 3", walk(500, 2), 16, 3, None),
    ("walk top 2, zone 40", walk(500, 3), 12, 2, 40),
    ("walk top 3, zone 5", walk(400, 4), 20, 3, 5),
    ("walk top 2, zone 1", walk(400, 10), 16, 2, 1),
    ("walk top 2, zone 4", walk(400, 11), 16, 2, 4),
    ("walk top 2, zone 32", walk(400, 12), 16, 2, 32),
    ("walk plus 1e15", walk(500, 13) + 1e15, 16, 2, None),
    ("steps of 1e-6 on 1e8", 1e8 + 1e-6 * walk(500, 14), 16, 2, 8),
    ("planted, NaN and flat", planted(600, 16, 5), 16, 3, None),
    ("white noise", np.random.default_rng(6).standard_normal(700), 24, 2, None),
    ("float32", walk(500, 7).astype(np.float32), 16, 2, None),
    ("strided", walk(1000, 8)[::2], 16, 2, None),
    ("list", list(walk(300, 9)), 10, 1, None),
]


@pytest.mark.parametrize("fast,memory", [(True, None), (True, 1), (False, None)],
                         ids=["fast", "disk", "classic"])
@pytest.mark.parametrize("name,x,length,top,exclusion", SERIES_CASES, ids=[c[0] for c in SERIES_CASES])
def test_series_matches_brute_force(name, x, length, top, exclusion, fast, memory, tmp_path):
    r = motif.series(x, length, top=top, exclusion=exclusion, threads=2, seed=1, fast=fast,
                     memory=memory, temp=tmp_path / "scratch")
    assert_same(r, brute_series(x, length, top, exclusion), length)
    assert r.parameters["summaries"] == (None if not fast else "disk" if memory else "memory")
    assert r.parameters["estimate"] > 0
    assert r.parameters["kind"] == "series"
    assert r.parameters["length"] == length
    assert r.parameters["exclusion"] == (exclusion or length)
    assert r.parameters["top"] == top
    assert r.parameters["search"] == ("fast" if fast else "classic")
    assert r.seed == r.parameters["seed"] == 1
    assert len(r.searches) == top
    assert r.distance_computations == sum(s.distance_computations for s in r.searches) > 0
    assert not (tmp_path / "scratch").exists()  # the scratch directory made for the run is gone


DB_CASES = [
    # (name, rows, top)
    ("random", np.random.default_rng(10).standard_normal((120, 24)), 1),
    ("walks top 3", np.cumsum(np.random.default_rng(11).standard_normal((150, 32)), axis=1), 3),
]


def db_with_copies():
    X = np.cumsum(np.random.default_rng(12).standard_normal((100, 20)), axis=1)
    X[70] = 3 * X[5] + 1  # the same shape: distance 0
    X[8] = 2.0  # flat
    X[9, 4] = np.nan
    return X


DB_CASES.append(("copy, NaN and flat", db_with_copies(), 3))
DB_CASES.append(("float32 strided", DB_CASES[1][1][:, ::2].astype(np.float32), 2))


# Enough rows for the search on disk to write cells beyond its first objects, and noise that
# the bounds barely prune (the blocked brute force).
DB_CASES.append(("walks 900", np.cumsum(np.random.default_rng(13).standard_normal((900, 24)),
                                          axis=1), 2))
DB_CASES.append(("noise 700", np.random.default_rng(14).standard_normal((700, 40)), 2))


@pytest.mark.parametrize("fast,memory", [(True, None), (True, 1), (False, None)],
                         ids=["fast", "disk", "classic"])
@pytest.mark.parametrize("name,X,top", DB_CASES, ids=[c[0] for c in DB_CASES])
def test_db_matches_brute_force(name, X, top, fast, memory, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # a bytes path taken for its text would land here
    r = motif.db(X, top=top, threads=2, seed=3, fast=fast, memory=memory,
                 temp=os.fsencode(tmp_path / "scratch"))
    assert_same(r, brute_db(X, top), np.shape(X)[1])
    assert r.parameters["kind"] == "db"
    assert r.parameters["exclusion"] is None
    assert r.parameters["summaries"] == (None if not fast else "disk" if memory else "memory")
    if fast and name == "noise 700":  # the bounds barely prune noise: the brute force runs
        assert r.searches[0].brute_force_pairs > 0 and r.searches[0].bound_tests == 0
        assert r.searches[0].phases["brute force"] > 0
    assert not (tmp_path / "scratch").exists()
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("fast", [True, False], ids=["fast", "classic"])
def test_fewer_motifs_than_asked_and_progress(fast):
    x = walk(100, 13)  # 85 windows of 16: few motifs fit
    events = []
    r = motif.series(x, 16, top=10, fast=fast, progress=lambda *e: events.append(e))
    assert r.motifs and not r.complete
    assert len(r.searches) == len(r.motifs) + 1 and not r.searches[-1].found
    assert_same(r, brute_series(x, 16, 10), 16)
    phases = {e[0] for e in events}
    assert all(isinstance(d, int) and isinstance(t, int) and 0 <= d <= t for _, d, t in events)
    if fast:  # stages of its own, no passes and pages
        assert "search" in phases and not phases & {"first pass", "merging", "searching"}
    else:
        assert {"search", "first pass", "searching"} <= phases


def test_progress_follows_the_stages_of_a_long_fast_search():
    events = []
    motif.series(noise(60_000), 64, threads=1, progress=lambda *e: events.append(e))
    diagonals = [e for e in events if e[0] == "diagonals"]
    assert len(diagonals) >= 2  # called as the work goes, not once at the end
    assert [d for _, d, _ in diagonals] == sorted(d for _, d, _ in diagonals)


def brute_neighbours(z, k, admissible):
    """Each object's k nearest admissible objects, nearest first (ties: the smaller location),
    inf and -1 where it has fewer."""
    n = len(z)
    d = np.sqrt(np.maximum(((z[:, None, :] - z[None, :, :]) ** 2).sum(axis=2), 0))
    i, j = np.indices((n, n))
    d[~admissible(i, j) | ~np.isfinite(d)] = np.inf
    near = np.lexsort((j, d))[:, :k]
    dist = np.take_along_axis(d, near, axis=1)
    return dist, np.where(np.isfinite(dist), near, -1)


@pytest.mark.parametrize("kind", ["series", "db"])
def test_profile_of_three_neighbours_matches_brute_force(kind):
    if kind == "series":
        x, length = planted(600, 16, 3), 16
        z = znorm_rows(np.lib.stride_tricks.sliding_window_view(x, length))
        want = brute_neighbours(z, 3, lambda i, j: np.abs(i - j) >= length)
    else:
        x, length = np.cumsum(np.random.default_rng(4).standard_normal((120, 16)), axis=1), None
        x[40] = x[7]  # an exact copy: ties, to the smaller location
        want = brute_neighbours(znorm_rows(x), 3, lambda i, j: i != j)
    dist, index = motif.profile(x, length, threads=2, neighbors=3)
    assert dist.shape == index.shape == want[0].shape
    assert dist.dtype == np.float64 and index.dtype == np.int64
    np.testing.assert_allclose(dist, want[0], rtol=1e-9, atol=1e-7)
    np.testing.assert_array_equal(index, want[1])
    # One neighbour: the first column, one-dimensional.
    one = motif.profile(x, length, threads=2)
    assert one[0].shape == (len(dist),)
    np.testing.assert_array_equal(one[0], dist[:, 0])
    np.testing.assert_array_equal(one[1], index[:, 0])



@pytest.mark.parametrize("neighbors", [1, 3])
def test_profile_sides_match_brute_force(neighbors):
    x, length, zone = planted(600, 16, 3), 16, 20
    z = znorm_rows(np.lib.stride_tricks.sliding_window_view(x, length))
    got = motif.profile(x, length, exclusion=zone, threads=2, neighbors=neighbors, sides=True)
    assert len(got) == 6
    distance, index = motif.profile(x, length, exclusion=zone, threads=2, neighbors=neighbors)
    np.testing.assert_array_equal(got[0], distance)
    np.testing.assert_array_equal(got[1], index)
    for (dist, near), admissible in [
        (got[2:4], lambda i, j: j <= i - zone),  # left: at least `zone` before
        (got[4:6], lambda i, j: j >= i + zone),  # right: at least `zone` after
    ]:
        want = brute_neighbours(z, neighbors, admissible)
        if neighbors == 1:
            want = (want[0][:, 0], want[1][:, 0])
        assert dist.shape == near.shape == want[0].shape
        assert dist.dtype == np.float64 and near.dtype == np.int64
        np.testing.assert_allclose(dist, want[0], rtol=1e-9, atol=1e-7)
        np.testing.assert_array_equal(near, want[1])


# ---- Errors ---------------------------------------------------------------------------------

ERROR_CASES = [
    # (name, call, exception, text)
    ("length 0", lambda: motif.series(walk(100, 1), 0), ValueError, "Invalid subsequence length"),
    ("length 1", lambda: motif.series(walk(100, 1), 1), ValueError,
     "LENGTH must be at least 2: an object of 1 value has no shape to compare"),
    ("rows of one value", lambda: motif.db(np.arange(5.0).reshape(5, 1)), ValueError,
     "LENGTH must be at least 2: an object of 1 value"),
    ("profile length 1", lambda: motif.profile(walk(100, 1), 1), ValueError,
     "LENGTH must be at least 2"),
    ("length above half", lambda: motif.series(walk(100, 1), 51), ValueError, "no two windows"),
    ("length above n", lambda: motif.series(walk(10, 1), 11), ValueError, "above the number"),
    ("empty series", lambda: motif.series(np.array([]), 4), ValueError, "no values"),
    ("2-D series", lambda: motif.series(np.zeros((4, 4)), 2), ValueError, "1-D"),
    ("1-D database", lambda: motif.db(np.zeros(8)), ValueError, "2-D"),
    ("empty database", lambda: motif.db(np.zeros((0, 5))), ValueError, "no values"),
    ("top 0", lambda: motif.series(walk(100, 1), 8, top=0), ValueError, "Invalid Argument"),
    ("temp not a path", lambda: motif.series(walk(100, 1), 8, temp=123), ValueError,
     "Invalid temp: 123"),
    ("exclusion 0", lambda: motif.series(walk(100, 1), 8, exclusion=0), ValueError, "exclusion"),
    ("threads -1", lambda: motif.db(np.eye(4), threads=-1), ValueError, "threads"),
    ("bad memory", lambda: motif.db(np.eye(4), memory="lots", fast=False), ValueError, "Invalid"),
    ("all flat", lambda: motif.series(np.ones(100), 8), ValueError, "No Motif Found"),
    ("one row", lambda: motif.db(np.ones((1, 8)) + np.arange(8)), ValueError, "No Motif Found"),
    ("tiny memory", lambda: motif.db(np.eye(4), memory=1000, fast=False), MemoryError, "budget"),
    ("not numbers", lambda: motif.series(["a", "b", "c", "d"], 2), ValueError, ""),
    ("classic join", lambda: motif.series(walk(100, 1), 8, join=walk(50, 2), fast=False),
     ValueError, "fast search only"),
    ("2-D join of a series", lambda: motif.series(walk(100, 1), 8, join=np.zeros((4, 4))),
     ValueError, "join's series is a 1-D"),
    ("join too short", lambda: motif.series(walk(100, 1), 8, join=walk(5, 2)), ValueError,
     "above the number of values"),
    ("join of other rows", lambda: motif.db(np.eye(6), join=np.eye(5)), ValueError,
     "one LENGTH"),
    ("discords of a join", lambda: motif.db(np.eye(6), join=np.eye(6), discords=2), ValueError,
     "discords applies to one input"),
    ("radius of a join", lambda: motif.series(walk(100, 1), 8, join=walk(50, 2), radius=1),
     ValueError, "radius applies to one input"),
    ("max_matches alone", lambda: motif.series(walk(100, 1), 8, max_matches=3), ValueError,
     "needs radius"),
    ("profile without length", lambda: motif.profile(walk(100, 1)), ValueError, "needs length"),
    ("profile length above n", lambda: motif.profile(walk(10, 1), 11), ValueError, "above the"),
    ("profile of other rows", lambda: motif.profile(np.eye(6), 5), ValueError, "rows hold 6"),
    ("profile of rows, zone", lambda: motif.profile(np.eye(6), exclusion=2), ValueError,
     "exclusion applies"),
    ("profile of a join, zone", lambda: motif.profile(walk(100, 1), 8, 4, join=walk(50, 2)),
     ValueError, "exclusion applies"),
    ("profile of no neighbours", lambda: motif.profile(walk(100, 1), 8, neighbors=0), ValueError,
     "Invalid neighbors"),
    ("profile sides of a join", lambda: motif.profile(walk(100, 1), 8, join=walk(90, 2),
                                                      sides=True),
     ValueError, "Left and right neighbours are those of the windows of one series"),
    ("profile sides of rows", lambda: motif.profile(np.ones((5, 8)) + np.eye(5, 8), sides=True),
     ValueError, "Left and right neighbours"),
    ("profile of a 3-D array", lambda: motif.profile(np.zeros((2, 2, 2)), 2), ValueError,
     "3 dimensions"),
]


@pytest.mark.parametrize("name,call,exc,text", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors(name, call, exc, text):
    with pytest.raises(exc, match=text):
        call()


# Every bad value of an argument, of whatever type, is a ValueError naming the argument.
BAD_ARGUMENTS = [
    ("seed", -1),
    ("seed", 2**64),
    ("seed", "1"),
    ("seed", 1.0),
    ("exclusion", 1.5),
    ("exclusion", 0),
    ("exclusion", "8"),
    ("memory", 1.5),
    ("memory", -1e9),
    ("memory", float("nan")),
    ("memory", 2**70),
    ("memory", -5),
    ("memory", [1]),
    ("top", 0),
    ("top", 1.0),
    ("top", 2**31),
    ("top", True),
    ("threads", -1),
    ("threads", 2.5),
    ("threads", None),
    ("length", 0),
    ("length", 1.5),
    ("length", "8"),
    ("length", 2**31),
    ("fast", "no"),
    ("fast", 2),
    ("progress", 3),
    ("discords", -1),
    ("discords", 1.5),
    ("discords", True),
    ("radius", -1.0),
    ("radius", "1"),
    ("radius", float("inf")),
    ("radius", True),
    ("max_matches", -1),
    ("max_matches", 2.5),
]


@pytest.mark.parametrize("name,value", BAD_ARGUMENTS, ids=[f"{n}={v!r}" for n, v in BAD_ARGUMENTS])
def test_bad_argument_values_are_value_errors(name, value):
    x = walk(200, 1)
    if name == "length":
        with pytest.raises(ValueError, match="Invalid subsequence length"):
            motif.series(x, value)
        return
    with pytest.raises(ValueError, match=f"Invalid {name}"):
        motif.series(x, 8, **{name: value})
    if name != "exclusion":
        with pytest.raises(ValueError, match=f"Invalid {name}"):
            motif.db(np.eye(6) + np.arange(6), **{name: value})


def test_whole_numbers_of_other_types_are_taken():
    x = walk(300, 2)
    want = motif.series(x, 16, seed=1, fast=False)
    # numpy integers, a bool from numpy, and a memory size written as a float such as 1e9
    got = motif.series(x, np.int64(16), top=np.int32(1), exclusion=np.uint8(16),
                       threads=np.int16(1), memory=1e9, seed=np.uint64(1), fast=np.bool_(False))
    assert [(m.i, m.j) for m in got.motifs] == [(m.i, m.j) for m in want.motifs]
    assert got.parameters["memory"] == 10**9
    # A radius of any real type: an int, a numpy float.
    for radius in (2, np.float32(2.0)):
        r = motif.series(x, 16, seed=1, radius=radius, max_matches=np.int8(2))
        assert r.parameters["radius"] == 2.0 and r.parameters["max_matches"] == 2


def test_scratch_that_is_a_file_is_an_os_error(tmp_path):
    f = tmp_path / "file"
    f.write_text("x")
    with pytest.raises(OSError, match="Can't create Output File"):
        motif.series(walk(200, 1), 8, fast=False, temp=f)


@pytest.mark.parametrize("name", ["motif-input.f64", "p_1", "p_desc_1", "ref.txt"])
def test_planted_link_in_scratch_is_refused_and_its_target_kept(name, tmp_path):
    victim = tmp_path / "victim"
    victim.write_text("precious")
    sd = tmp_path / "sd"
    sd.mkdir()
    (sd / "notes.txt").write_text("mine")
    (sd / name).symlink_to(victim)
    with pytest.raises(OSError, match=f"{name} already exists as a symbolic link"):
        motif.series(walk(400, 1), 8, fast=False, temp=sd)
    assert victim.read_text() == "precious"
    assert sorted(p.name for p in sd.iterdir()) == sorted(["notes.txt", name])


# ---- Ctrl-C and the GIL ---------------------------------------------------------------------


def noise(n):
    return np.random.default_rng(14).standard_normal(n)


@pytest.mark.parametrize("fast", [True, False], ids=["fast", "classic"])
def test_interrupt_stops_a_search(fast, tmp_path):
    # 2e5 values of white noise take the all-pairs search: minutes on two threads.
    x = noise(200_000)
    timer = threading.Timer(0.5, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        motif.series(x, 256, threads=2, fast=fast, temp=tmp_path / "scratch")
    timer.cancel()
    assert time.monotonic() - start < 60  # stopped, not run to its end


def test_interrupt_of_a_classic_search_cleans_the_scratch(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    fired = []

    def interrupt_at_first_page(phase, done, total):
        if phase == "first pass" and done >= 1 and not fired:
            fired.append(True)
            _thread.interrupt_main()

    with pytest.raises(KeyboardInterrupt):
        motif.series(walk(60_000, 15), 64, fast=False, memory="32M", threads=2,
                     progress=interrupt_at_first_page)
    assert fired
    assert os.listdir(tmp_path) == []


# Sends itself SIGTERM from the progress callback once the search has written scratch files
# beside its lock: the signal comes while the search runs, whatever the machine's speed.
SIGTERM_CHILD = """
import os, signal, sys
import numpy as np
import motif

scratch, fast = sys.argv[1], sys.argv[2] == "fast"
fired = []


def terminate_once_files_are_written(phase, done, total):
    if not fired and os.path.isdir(scratch) and set(os.listdir(scratch)) - {"motif.lock"}:
        fired.append(True)
        print("files:", *sorted(os.listdir(scratch)), flush=True)
        os.kill(os.getpid(), signal.SIGTERM)


x = np.cumsum(np.random.default_rng(15).standard_normal(300_000))
motif.series(x, 64, fast=fast, memory="16M", threads=2, temp=scratch,
             progress=terminate_once_files_are_written)
print("finished", flush=True)
"""


@pytest.mark.parametrize("search", ["fast", "classic"])
def test_sigterm_during_a_search_removes_the_scratch(search, tmp_path):
    scratch = tmp_path / "scratch"
    # The timeout only keeps a hang from hanging the tests.
    run = subprocess.run([sys.executable, "-c", SIGTERM_CHILD, str(scratch), search],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == -signal.SIGTERM, run.stdout + run.stderr  # ended by the signal
    assert run.stdout.startswith("files:") and "finished" not in run.stdout, run.stdout
    assert not scratch.exists()


def test_gil_is_released_during_a_search():
    # Another thread counts with the GIL while the search runs, then stops it: the search can only
    # end early if the thread got the GIL while it ran.
    started, counter = threading.Event(), [0]

    def count_then_interrupt():
        started.wait()
        for _ in range(100_000):
            counter[0] += 1
        _thread.interrupt_main()

    t = threading.Thread(target=count_then_interrupt)
    t.start()
    with pytest.raises(KeyboardInterrupt):
        motif.series(noise(200_000), 256, threads=2, progress=lambda *e: started.set())
    t.join()
    assert counter[0] == 100_000


def test_searches_at_once_each_remove_their_scratch(tmp_path):
    # Searches on disk in two threads at once, each with its own scratch directory: the one that
    # ends first removes its own files, not the other's.
    x = np.cumsum(np.random.default_rng(15).standard_normal(300_000))
    dirs = [tmp_path / "a", tmp_path / "b"]
    results = {}
    threads = [threading.Thread(target=lambda d=d: results.update(
        {d: motif.series(x, 64, memory="16M", threads=2, temp=d)})) for d in dirs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 2
    assert [(m.i, m.j) for m in results[dirs[0]].motifs] == \
        [(m.i, m.j) for m in results[dirs[1]].motifs]
    assert os.listdir(tmp_path) == []


# ---- Plot -----------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["series", "db"])
def test_plot_returns_axes(kind):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    if kind == "series":
        data = planted(600, 16, 5)
        r = motif.series(data, 16, top=2)
    else:
        data = db_with_copies()
        r = motif.db(data, top=2)
    ax = motif.plot(data, r)
    assert isinstance(ax, matplotlib.axes.Axes)
    assert len(ax.figure.axes) == 1 + len(r.motifs)
    fig, own = plt.subplots()
    assert motif.plot(data, r, ax=own) is own
    plt.close("all")


# ---- Results as Python expects them ----------------------------------------------------------


def test_results_pickle_print_and_convert():
    r = motif.series(walk(2000, 21), 24, top=2, threads=1, seed=2)
    assert motif.__version__ and isinstance(motif.__version__, str)
    text = repr(r)
    assert text.startswith("Result(motifs=[Motif(distance=") and f"i={r.motifs[0].i}" in text
    back = pickle.loads(pickle.dumps(r))
    assert back.to_dict() == r.to_dict()
    assert repr(back) == text and back.complete == r.complete
    d = r.to_dict()
    assert [m["i"] for m in d["motifs"]] == [m.i for m in r.motifs]
    assert d["searches"][0]["bound_tests"] == r.searches[0].bound_tests
    assert pickle.loads(pickle.dumps(r.motifs[0])).to_dict() == r.motifs[0].to_dict()


# The motif program's JSON report of the same values: the same motifs, discords and names, and
# parameters that differ only as the report's parametersJson has them differ.
REPORT_CASES = [
    ("series", ["-L", "24"], {"length": 24}),
    ("series classic with discords and sets",
     ["-L", "24", "--search", "classic", "--memory", "64M", "--discords", "2", "--radius", "3",
      "--max-matches", "3"],
     {"length": 24, "fast": False, "memory": "64M", "discords": 2, "radius": 3.0,
      "max_matches": 3}),
    ("db join, summaries on disk", ["--join", "b.txt", "--memory", "1"], {"memory": 1}),
]


@pytest.mark.parametrize("name,args,kwargs", REPORT_CASES, ids=[c[0] for c in REPORT_CASES])
def test_result_holds_what_the_json_report_holds(name, args, kwargs, tmp_path):
    program = Path(motif.__file__).resolve().parents[2] / "motif"
    if not program.exists():
        pytest.skip("no motif program beside the module's build")
    series = name.startswith("series")
    rows = [np.cumsum(np.random.default_rng(s).standard_normal((n, 20)), axis=1)
            for s, n in ((41, 90), (42, 70))]
    a, b = (walk(1200, 41), None) if series else rows
    for file, values in (("a.txt", a), ("b.txt", b)):
        if values is not None:
            np.savetxt(tmp_path / file, values, fmt="%.17g")  # read back exactly
    run = subprocess.run(
        [str(program), "series" if series else "db", "a.txt", *args, "--top", "2", "--seed", "3",
         "--threads", "1", "--json", "-q"], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    report = json.loads(run.stdout)
    if not series:
        kwargs = dict(kwargs, join=b)
    r = (motif.series if series else motif.db)(a, top=2, seed=3, threads=1, **kwargs)
    d = r.to_dict()
    assert d["motifs"] == report["motifs"]
    assert d.get("discords") == report.get("discords")
    assert [list(s) for s in d["searches"]] == [list(s) for s in report["searches"]]
    assert [s["found"] for s in d["searches"]] == [s["found"] for s in report["searches"]]
    p, q = d["parameters"], report["parameters"]
    assert set(q) - set(p) == {"file", "format"} and set(p) - set(q) == {"pages", "estimate"}
    same = set(p) & set(q) - {"join", "memory", "capacity"}
    assert {k: p[k] for k in same} == {k: q[k] for k in same}
    assert p["join"] is (not series) and q["join"] == (None if series else "b.txt")
    assert q["memory"] == report["plan"]["budget"]
    assert p["memory"] == (q["memory"] if "memory" in kwargs else None)
    classic = q["search"] == "classic"
    assert p["capacity"] == (q["capacity"] if classic else None)
    assert p["pages"] == (report["input"]["pages"] if classic else None)
    assert p["estimate"] == report["plan"]["estimate"]


def test_pandas_columns_are_taken_with_na_as_missing():
    pd = pytest.importorskip("pandas")
    x = walk(1500, 22)
    s = pd.Series(x, dtype="Float64")
    s[100] = pd.NA
    want = x.copy()
    want[100] = np.nan
    r = motif.series(s, 20, top=2, threads=1, seed=1)
    assert_same(r, brute_series(want, 20, 2), 20)
    frame = r.to_frame()
    assert list(frame.columns) == ["distance", "i", "j", "correlation"]
    assert list(frame["i"]) == [m.i for m in r.motifs]
    X = pd.DataFrame(np.cumsum(np.random.default_rng(23).standard_normal((80, 16)), axis=1))
    assert_same(motif.db(X, threads=1, seed=1), brute_db(X.to_numpy(), 1), 16)


def test_docstrings_and_stub_name_every_parameter():
    import re

    stub = (Path(motif.__file__).parent / "__init__.pyi").read_text()
    for name in motif.__all__:
        assert re.search(rf"^(def|class) {name}\b|^{name}:", stub, re.M), name
    for fn in (motif.series, motif.db, motif.profile):
        doc = fn.__doc__
        signature = doc.splitlines()[0]
        params = re.findall(r"(?:\(|, )(\w+): ", signature)
        assert params and ": object" not in signature, signature
        body = doc.split("Parameters", 1)[1]
        for p in params:
            assert re.search(rf"\b{p}\b", body), (fn.__name__, p)
            assert re.search(rf"\b{p}\b", stub), (fn.__name__, p)
