"""The results and the module as Python code expects them: values that compare and unpack,
frames of every kind, times from a DatetimeIndex, warnings through `warnings`, an import that
leaves the environment alone, an install the interpreter finds, and the plot of many motifs."""

import os
import pickle
import subprocess
import sys
import sysconfig
import warnings
from pathlib import Path

import numpy as np
import pytest

import motif


def walk(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n))


def found(x, **kw):
    return motif.series(x, 24, top=2, threads=1, seed=1, discords=2, radius=6, max_matches=3, **kw)


# ---- Values ----------------------------------------------------------------------------------

VALUES = [
    # (an object, the same fields, one field other, what it unpacks to)
    (motif.Motif(0.5, 3, 90, 0.99), motif.Motif(0.5, 3, 90, 0.99), motif.Motif(0.5, 3, 91, 0.99),
     (0.5, 3, 90)),
    (motif.Motif(0.5, 3, 90, 0.99, [motif.Match(7, 1.0)]),
     motif.Motif(0.5, 3, 90, 0.99, [motif.Match(7, 1.0)]),
     motif.Motif(0.5, 3, 90, 0.99, [motif.Match(7, 1.5)]), (0.5, 3, 90)),
    (motif.Match(7, 1.0), motif.Match(7, 1.0), motif.Match(8, 1.0), (7, 1.0)),
    (motif.Discord(4, 2.5, 60), motif.Discord(4, 2.5, 60), motif.Discord(4, 2.5, 61), (4, 2.5, 60)),
    (motif.Discord(4, 2.5, 60, time=1), motif.Discord(4, 2.5, 60, time=1),
     motif.Discord(4, 2.5, 60, time=2), (4, 2.5, 60)),
]


@pytest.mark.parametrize("value,same,other,fields", VALUES)
def test_results_compare_hash_and_unpack_by_their_fields(value, same, other, fields):
    assert value == same and hash(value) == hash(same) and value != other
    assert value == pickle.loads(pickle.dumps(value))
    assert tuple(value) == fields and len(value) == len(fields) and value[-1] == fields[-1]
    assert value != fields  # a tuple of the fields is no motif
    assert len({value, same, other}) == 2
    assert repr(value).startswith(type(value).__name__ + "(")


def test_a_run_gives_values_and_results_that_equal_their_copies():
    r = found(walk(1500, 1))
    distance, i, j = r.motifs[0]
    assert (distance, i, j) == (r.motifs[0].distance, r.motifs[0].i, r.motifs[0].j)
    i, d, neighbor = r.discords[0]
    assert (i, d, neighbor) == (r.discords[0].i, r.discords[0].distance, r.discords[0].neighbor)
    back = pickle.loads(pickle.dumps(r))
    assert back == r and back.motifs == r.motifs and back.discords == r.discords
    assert back.searches == r.searches
    assert found(walk(1500, 2)) != r
    assert "correlation=" in repr(r.motifs[0]) and "matches=[Match(" in repr(r.motifs[0])


# ---- Frames ----------------------------------------------------------------------------------


def test_frames_of_motifs_matches_and_discords():
    pytest.importorskip("pandas")
    r = found(walk(1500, 3))
    frame = r.to_frame()
    assert list(frame.columns) == ["distance", "i", "j", "correlation"]
    assert frame.equals(r.to_frame("motifs"))
    matches = r.to_frame("matches")
    assert list(matches.columns) == ["motif", "i", "distance"]
    want = [(k, t.i, t.distance) for k, m in enumerate(r.motifs) for t in m.matches]
    assert [tuple(row) for row in matches.itertuples(index=False)] == want and want
    discords = r.to_frame("discords")
    assert list(discords.columns) == ["i", "distance", "neighbor"]
    rows = [tuple(row) for row in discords.itertuples(index=False)]
    assert rows == [tuple(d) for d in r.discords]
    none = motif.series(walk(800, 3), 24, threads=1).to_frame("discords")
    assert len(none) == 0 and list(none.columns) == ["i", "distance", "neighbor"]
    with pytest.raises(ValueError, match="kind"):
        r.to_frame("pairs")


# ---- Times -----------------------------------------------------------------------------------


def test_a_datetime_index_gives_times_beside_the_positions():
    pd = pytest.importorskip("pandas")
    x = walk(1500, 4)
    times = pd.date_range("2024-03-01", periods=len(x), freq="15min", tz="UTC")
    timed, plain = found(pd.Series(x, index=times)), found(x)
    assert [tuple(m) for m in timed.motifs] == [tuple(m) for m in plain.motifs]
    for m in timed.motifs:
        assert (m.time_i, m.time_j) == (times[m.i], times[m.j])
        assert [t.time for t in m.matches] == [times[t.i] for t in m.matches]
    for d in timed.discords:
        assert (d.time, d.neighbor_time) == (times[d.i], times[d.neighbor])
    for m in plain.motifs:
        assert m.time_i is None and m.time_j is None and m.matches[0].time is None
    assert plain.discords[0].time is None and plain.discords[0].neighbor_time is None
    back = pickle.loads(pickle.dumps(timed))
    assert back == timed and back.motifs[0].time_i == timed.motifs[0].time_i
    frame = timed.to_frame()
    assert list(frame.columns) == ["distance", "i", "j", "correlation", "time_i", "time_j"]
    assert list(frame["time_j"]) == [m.time_j for m in timed.motifs]
    assert list(timed.to_frame("matches").columns)[-1] == "time"
    assert list(timed.to_frame("discords")["neighbor_time"]) == [d.neighbor_time
                                                                 for d in timed.discords]
    assert timed.to_dict()["motifs"][0]["time_i"] == timed.motifs[0].time_i
    assert "time_i" not in plain.to_dict()["motifs"][0]
    # An index that is no DatetimeIndex gives none.
    assert found(pd.Series(x, index=np.arange(len(x)) * 2)).motifs[0].time_i is None


def test_a_profile_and_a_join_take_their_times():
    pd = pytest.importorskip("pandas")
    x, y = walk(900, 5), walk(700, 6)
    tx = pd.date_range("2024-01-01", periods=len(x), freq="h")
    ty = pd.date_range("2025-01-01", periods=len(y), freq="h")
    dist, index = p = motif.profile(pd.Series(x, index=tx), 32)
    assert isinstance(p, tuple) and list(p.time) == list(tx[: len(dist)])
    assert list(p.neighbor_time) == [tx[k] for k in index]
    assert motif.profile(x, 32).time is None and motif.profile(x, 32).neighbor_time is None
    many = motif.profile(pd.Series(x, index=tx), 32, neighbors=2)
    assert many.neighbor_time.shape == many[1].shape
    joined = motif.profile(x, 32, join=pd.Series(y, index=ty))
    assert joined.time is None and list(joined.neighbor_time) == [ty[k] for k in joined[1]]
    r = motif.series(x, 32, join=pd.Series(y, index=ty), threads=1)
    assert r.motifs[0].time_i is None and r.motifs[0].time_j == ty[r.motifs[0].j]


# ---- Warnings --------------------------------------------------------------------------------


def cores():
    return len(os.sched_getaffinity(0))


WARNINGS = [
    ("threads above the cores", lambda x: motif.series(x, 24, threads=cores() + 1), "threads="),
    ("a profile's threads", lambda x: motif.profile(x, 24, threads=cores() + 1), "threads="),
    ("budget below the floor", lambda x: motif.series(x, 24, threads=1, memory=1),
     "memory budget of 1 B"),
]


@pytest.mark.parametrize("name,call,text", WARNINGS, ids=[w[0] for w in WARNINGS])
def test_warnings_reach_the_warnings_module(name, call, text):
    x = walk(1200, 7)
    with pytest.warns(motif.MotifWarning, match=text) as caught:
        call(x)
    assert issubclass(motif.MotifWarning, RuntimeWarning)
    assert caught[0].filename == __file__  # the caller's line
    with warnings.catch_warnings():
        warnings.simplefilter("error", motif.MotifWarning)
        with pytest.raises(motif.MotifWarning):
            call(x)


def test_a_plain_run_warns_of_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        motif.series(walk(1200, 8), 24, threads=1)


# ---- Import, signatures, install -------------------------------------------------------------


def run_python(code, env=None, **kw):
    env = {k: v for k, v in (env or os.environ).items()}
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          **kw)


@pytest.mark.parametrize("given", [None, "ACTIVE"])
def test_import_leaves_the_environment_as_it_was(given):
    env = {k: v for k, v in os.environ.items() if k != "OMP_WAIT_POLICY"}
    if given:
        env["OMP_WAIT_POLICY"] = given
    run = run_python("import os, motif; print(os.environ.get('OMP_WAIT_POLICY'))", env)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(given)]


def test_without_numpy_the_import_says_what_to_install():
    run = run_python("import sys; sys.modules['numpy'] = None; import motif")
    assert run.returncode != 0
    assert "ImportError: motif needs numpy" in run.stderr and "pip install numpy" in run.stderr


def test_signatures_show_the_types():
    for fn, returned in ((motif.series, "motif.Result"), (motif.db, "motif.Result"),
                         (motif.profile, "motif.Profile")):
        signature = fn.__doc__.splitlines()[0]
        assert "numpy.ndarray" in signature and signature.endswith(f"-> {returned}"), signature
    assert "threads: int = 0" in motif.series.__doc__.splitlines()[0]


def build_dir():
    build = Path(motif.__file__).resolve().parents[2]
    if not (build / "CMakeCache.txt").exists():
        pytest.skip("the module is not that of a CMake build")
    return build


INSTALLS = [
    # (a prefix the interpreter reads: the user's base; or one on PYTHONPATH)
    "user base",
    "other prefix",
]


@pytest.mark.parametrize("where", INSTALLS)
def test_the_installed_module_is_where_the_interpreter_looks(where, tmp_path):
    build = build_dir()
    prefix = tmp_path / "prefix"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONUSERBASE")}
    if where == "user base":
        env["PYTHONUSERBASE"] = str(prefix)
    install = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                             env=env, capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    if where == "other prefix":
        platlib = sysconfig.get_path("platlib", vars={"base": str(prefix),
                                                      "platbase": str(prefix)})
        env["PYTHONPATH"] = platlib
    run = run_python("import motif; print(motif.__file__); "
                     "print(motif.series([0., 1, 0, 2, 0, 1, 0, 2], 3, threads=1).motifs[0].j)",
                     env, cwd=tmp_path)
    assert run.returncode == 0, install.stdout + run.stderr
    path, j = run.stdout.split()
    assert Path(path).is_relative_to(prefix) and j == "4"


# ---- Plot ------------------------------------------------------------------------------------


def test_plot_of_many_motifs_with_matches_and_discords():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x = walk(60_000, 9)
    x[33_333] += 500  # one value: a spike that a plot of every k-th value would miss
    r = motif.series(x, 64, top=8, discords=2, radius=8, max_matches=3, threads=2, seed=1)
    ax = motif.plot(x, r)
    overlays = [a for a in ax.figure.axes if a is not ax]
    assert len(overlays) == 8
    assert len({round(a.get_position().x0, 3) for a in overlays}) == 3  # three columns
    assert max(line.get_ydata().max() for line in ax.lines) == x.max()
    assert len(ax.lines[0].get_xdata()) < len(x) // 10
    ax.figure.canvas.draw()
    X = np.cumsum(np.random.default_rng(10).standard_normal((200, 32)), axis=1)
    motif.plot(X, motif.db(X, top=8, discords=2, radius=5, threads=2)).figure.canvas.draw()
    plt.close("all")


def test_a_warning_from_inside_a_search_is_a_python_warning():
    noise = np.random.default_rng(1).standard_normal(200_000)
    with pytest.warns(motif.MotifWarning, match="The bounds barely prune this data"):
        motif.series(noise, 64, memory="2M", threads=2)
