"""The profile, discords, motif sets and joins of the Python module against a numpy brute force."""

import _thread
import pickle
from collections import namedtuple

import numpy as np
import pytest

import motif
from test_motif import walk, znorm_rows

# ---- Brute force ----------------------------------------------------------------------------


def objects(x, length):
    """The z-normalised objects of a series (its windows) or of a database (its rows)."""
    x = np.asarray(x, dtype=float)
    if x.ndim == 2:
        return znorm_rows(x)
    return znorm_rows(np.lib.stride_tricks.sliding_window_view(x, length))


def distances(za, zb):
    """Every pair's exact distance; inf where an object has no shape or a missing value."""
    d = np.sqrt(np.maximum(((za[:, None, :] - zb[None, :, :]) ** 2).sum(axis=2), 0))
    return np.where(np.isnan(d), np.inf, d)


def zone_of(case):
    return 1 if np.ndim(case.x) == 2 else case.exclusion or case.length


def admissible_distances(case):
    """Distances of the pairs that count: across a join, else windows at least the zone apart,
    or distinct rows."""
    za = objects(case.x, case.length)
    if case.join is not None:
        return distances(za, objects(case.join, case.length))
    d = distances(za, za)
    i, j = np.indices(d.shape)
    d[np.abs(i - j) < zone_of(case)] = np.inf
    return d


def brute_profile(case):
    d = admissible_distances(case)
    index = d.argmin(axis=1)  # the first least distance: ties to the smaller location
    dist = d[np.arange(len(d)), index]
    return dist, np.where(np.isfinite(dist), index, -1)


def brute_discords(dist, index, k, zone):
    """The farthest object from its neighbour, then each time the farthest not within `zone` of
    those before (ties to the smaller location)."""
    found, left = [], ~np.isfinite(dist)
    for _ in range(k):
        if left.all():
            break
        p = int(np.flatnonzero(~left)[np.argmax(dist[~left])])
        found.append((p, dist[p], int(index[p])))
        left[max(0, p - zone + 1) : p + zone] = True
    return found


def brute_matches(d, a, b, radius, most, zone):
    """Objects within `radius` of a or b, nearest first, each at least `zone` from a, b and the
    matches before it."""
    near = np.minimum(d[a], d[b])
    # The zone keeps a and b out; their distance to each other is no bar here.
    cands = np.flatnonzero(near <= radius)
    found = []
    for c in cands[np.lexsort((cands, near[cands]))]:
        if len(found) == most:
            break
        if all(abs(int(c) - m) >= zone for m in [a, b] + [f for f, _ in found]):
            found.append((int(c), near[c]))
    return found


def brute_join(case, top):
    """Motifs of a join in turn: the closest pair across (ties: smaller i, then j), earlier
    motifs leaving out their i's zone in the first input and their j's in the second."""
    d = admissible_distances(case)
    zone = zone_of(case)
    found = []
    for _ in range(top):
        if not np.isfinite(d).any():
            break
        i, j = np.unravel_index(np.argmin(d), d.shape)
        found.append((d[i, j], int(i), int(j)))
        d[max(0, i - zone + 1) : i + zone, :] = np.inf
        d[:, max(0, j - zone + 1) : j + zone] = np.inf
    return found


# ---- Cases ----------------------------------------------------------------------------------

Case = namedtuple("Case", "name x length exclusion join")


def copies_and_gaps():
    x = walk(300, 33)
    x[100] = np.nan
    x[150:190] = 7.0
    return x


def database(seed, rows, length):
    X = np.cumsum(np.random.default_rng(seed).standard_normal((rows, length)), axis=1)
    X[20] = 3 * X[7] + 1  # the same shape
    X[30] = X[35] = X[3]  # exact copies: ties
    X[10] = 2.0  # flat
    X[11, 5] = np.nan
    return X


CASES = [
    Case("walk", walk(300, 31), 16, None, None),
    Case("walk zone 5", walk(250, 32), 12, 5, None),
    Case("walk zone 1", walk(250, 42), 12, 1, None),
    Case("walk plus 1e15", walk(300, 43) + 1e15, 16, None, None),
    Case("noise", np.random.default_rng(34).standard_normal(300), 20, None, None),
    Case("copies (ties)", np.tile(walk(40, 35), 6), 16, None, None),
    Case("NaN and flat", copies_and_gaps(), 16, None, None),
    Case("database", database(36, 60, 16), None, None, None),
    Case("short series", walk(20, 37), 12, None, None),  # no two windows 12 apart
    Case("join of series", walk(250, 38), 16, None, walk(200, 39)),
    Case("join of databases", database(40, 50, 12), None, None, database(41, 40, 12)),
]
ONE_INPUT = [c for c in CASES if c.join is None and c.name != "short series"]
JOINS = [c for c in CASES if c.join is not None]


def ids(cases):
    return [c.name for c in cases]


def run(case, **kw):
    """The motifs of a case through motif.series or motif.db."""
    if np.ndim(case.x) == 2:
        return motif.db(case.x, join=case.join, threads=2, **kw)
    return motif.series(case.x, case.length, exclusion=case.exclusion, join=case.join, threads=2,
                        **kw)


def profile(case, **kw):
    return motif.profile(case.x, case.length, exclusion=case.exclusion, join=case.join, **kw)


# ---- Against the brute force ----------------------------------------------------------------


@pytest.mark.parametrize("memory", [None, 1], ids=["memory", "mapped"])
@pytest.mark.parametrize("case", CASES, ids=ids(CASES))
def test_profile_matches_brute_force(case, memory, tmp_path):
    dist, index = profile(case, threads=3, memory=memory, temp=tmp_path / "scratch")
    want_dist, want_index = brute_profile(case)
    assert dist.dtype == np.float64 and index.dtype == np.int64
    np.testing.assert_allclose(dist, want_dist, rtol=1e-9, atol=1e-7)
    np.testing.assert_array_equal(index, want_index)
    # The thread count changes nothing.
    one = profile(case, threads=1, memory=memory)
    np.testing.assert_array_equal(one[0], dist)
    np.testing.assert_array_equal(one[1], index)
    assert not (tmp_path / "scratch").exists()
    if np.isfinite(dist).any():  # the least distance is the first motif's
        assert run(case).motifs[0].distance == pytest.approx(dist.min(), abs=1e-9)
    else:
        with pytest.raises(ValueError, match="no two windows"):
            run(case)


@pytest.mark.parametrize("case", ONE_INPUT, ids=ids(ONE_INPUT))
def test_discords_match_brute_force(case):
    r = run(case, discords=3)
    want = brute_discords(*brute_profile(case), 3, zone_of(case))
    assert [(d.i, d.neighbor) for d in r.discords] == [(i, n) for i, _, n in want]
    np.testing.assert_allclose([d.distance for d in r.discords], [w for _, w, _ in want],
                               rtol=1e-9, atol=1e-7)
    assert r.parameters["discords"] == 3


@pytest.mark.parametrize("case", ONE_INPUT, ids=ids(ONE_INPUT))
def test_motif_sets_match_brute_force(case):
    za = objects(case.x, case.length)
    d = distances(za, za)  # every pair: a match's distance to a motif knows no zone
    first = run(case).motifs[0]
    # A radius halfway between two distances, around the 20th nearest to the first motif.
    near = np.unique(np.minimum(d[first.i], d[first.j]))
    near = near[np.isfinite(near)]
    radius = float(near[min(20, len(near) - 2)] + near[min(21, len(near) - 1)]) / 2
    r = run(case, top=2, radius=radius, max_matches=4)
    assert r.parameters["radius"] == radius and r.parameters["max_matches"] == 4
    for m in r.motifs:
        want = brute_matches(d, m.i, m.j, radius, 4, zone_of(case))
        assert [x.i for x in m.matches] == [i for i, _ in want]
        np.testing.assert_allclose([x.distance for x in m.matches], [w for _, w in want],
                                   rtol=1e-9, atol=1e-7)
    assert all(len(m.matches) <= 10 for m in run(case, radius=radius).motifs)


@pytest.mark.parametrize("memory", [None, 1], ids=["memory", "disk"])
@pytest.mark.parametrize("case", JOINS, ids=ids(JOINS))
def test_join_motifs_match_brute_force(case, memory, tmp_path):
    r = run(case, top=3, seed=1, memory=memory, temp=tmp_path / "scratch")
    want = brute_join(case, 3)
    assert [(m.i, m.j) for m in r.motifs] == [(i, j) for _, i, j in want]
    np.testing.assert_allclose([m.distance for m in r.motifs], [w for w, _, _ in want],
                               rtol=1e-9, atol=1e-7)
    assert r.parameters["join"] is True
    with pytest.raises(ValueError, match="a join"):
        motif.plot(case.x, r)
    assert r.parameters["summaries"] == ("disk" if memory else "memory")
    assert not (tmp_path / "scratch").exists()


# ---- Results as Python expects them ----------------------------------------------------------


def test_discords_and_matches_print_convert_and_pickle():
    x = CASES[0].x
    r = motif.series(x, 16, top=2, discords=2, radius=3.0, max_matches=3, seed=1)
    d = r.to_dict()
    assert d["discords"] == [{"i": x.i, "distance": x.distance, "neighbor": x.neighbor}
                             for x in r.discords]
    assert d["motifs"][0]["matches"] == [{"i": x.i, "distance": x.distance}
                                         for x in r.motifs[0].matches]
    assert pickle.loads(pickle.dumps(r)).to_dict() == d
    for obj in (r.discords[0], r.motifs[0].matches[0], r.motifs[0]):
        assert pickle.loads(pickle.dumps(obj)).to_dict() == obj.to_dict()
    assert repr(r.discords[0]).startswith(f"Discord(i={r.discords[0].i}, distance=")
    assert repr(r.motifs[0].matches[0]).startswith(f"Match(i={r.motifs[0].matches[0].i}, ")
    assert "discords=[Discord(" in repr(r)
    assert motif.Match(3, 0.5).to_dict() == {"i": 3, "distance": 0.5}
    assert motif.Discord(4, 1.5, 9).to_dict() == {"i": 4, "distance": 1.5, "neighbor": 9}
    # Without discords or a radius, the JSON's names are left out as in the program's report.
    plain = motif.series(x, 16, seed=1)
    assert plain.discords == [] and plain.motifs[0].matches is None
    assert "discords" not in plain.to_dict() and "matches" not in plain.to_dict()["motifs"][0]
    assert plain.parameters["join"] is False and plain.parameters["radius"] is None
    assert (plain.parameters["discords"], plain.parameters["max_matches"]) == (0, 10)


def test_progress_and_interrupt_of_a_profile():
    # 2e5 values of white noise: minutes of work, stopped by Ctrl-C at its first progress.
    events = []

    def interrupt_at_first_event(*event):
        events.append(event)
        _thread.interrupt_main()

    with pytest.raises(KeyboardInterrupt):
        motif.profile(np.random.default_rng(43).standard_normal(200_000), 256, threads=2,
                      progress=interrupt_at_first_event)
    assert events and all(0 <= done <= total for _, done, total in events)
