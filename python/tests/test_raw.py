"""Raw distances (normalize=False) of the Python module against a numpy brute force."""

import math
import pickle

import numpy as np
import pytest

import motif


def raw_pairs(x, length, join=None, exclusion=None):
    """The raw distance of every admissible pair (inf where one is no object) and the objects'
    count: windows of a series (a pair at least the zone apart) or rows of a database."""
    x = np.asarray(x, dtype=float)
    a = x if x.ndim == 2 else np.lib.stride_tricks.sliding_window_view(x, length)
    b = a
    if join is not None:
        join = np.asarray(join, dtype=float)
        b = join if join.ndim == 2 else np.lib.stride_tricks.sliding_window_view(join, length)
    with np.errstate(invalid="ignore"):  # inf - inf in the windows of no object
        d = np.sqrt(((a[:, None, :] - b[None, :, :]) ** 2).sum(axis=2))
    d[~np.isfinite(a).all(axis=1), :] = np.inf
    d[:, ~np.isfinite(b).all(axis=1)] = np.inf
    d[np.isnan(d)] = np.inf
    if join is None:
        zone = 1 if x.ndim == 2 else exclusion or length
        i, j = np.indices(d.shape)
        d[np.abs(i - j) < zone] = np.inf
    return d


def walk(n, seed, scale=1.0, offset=0.0):
    return offset + scale * np.cumsum(np.random.default_rng(seed).standard_normal(n))


def shifted():
    x = walk(1200, 1)
    x[900:920] = x[100:120] + 25  # a z-normalised motif at distance 0, far apart raw
    return x


def flat():
    x = walk(1000, 2)
    x[300:330] = 4.5
    x[700:725] = 4.5
    return x


def missing():
    x = walk(1000, 3)
    x[200:230] = np.nan
    x[600] = np.inf
    x[800:820] = x[50:70] + 0.01
    return x


def offset():
    x = walk(1000, 4, 1.0, 1e15)
    x[700:720] = x[100:120] + 0.25
    return x


def small_steps():
    x = walk(1000, 5, 1e-6, 1e8)
    x[700:720] = x[100:120] + 3e-8
    return x


def noise():
    return 1e6 + np.random.default_rng(6).standard_normal(1500)


def rows():
    X = walk(150 * 12, 7).reshape(150, 12) + 40.0 * np.arange(150)[:, None] % 7
    X[30] = 2.0  # a flat row is an object
    X[60, 3] = np.nan
    return X


CASES = [
    ("shifted copy", shifted, 20),
    ("flat stretches", flat, 20),
    ("missing values", missing, 16),
    ("offset 1e15", offset, 20),
    ("steps of 1e-6 on 1e8", small_steps, 20),
    ("noise", noise, 32),
    ("rows", rows, None),
]


def best_pair(d):
    """The closest pair, ties to the smaller locations: (distance, i, j)."""
    k = int(np.argmin(np.triu(d) + np.tril(np.full(d.shape, np.inf))))
    i, j = divmod(k, d.shape[1])
    return d[i, j], i, j


# A budget of 64 KiB puts the summaries on disk, below what the search may need: it warns so.
@pytest.mark.filterwarnings("ignore::motif.MotifWarning")
@pytest.mark.parametrize("name,make,length", CASES, ids=[c[0] for c in CASES])
def test_motif_and_profile(name, make, length):
    x = make()
    d = raw_pairs(x, length)
    want, i, j = best_pair(d)
    for memory in (None, "64K"):  # summaries in memory, and on disk
        r = (motif.db(x, normalize=False, memory=memory) if x.ndim == 2
             else motif.series(x, length, normalize=False, memory=memory))
        m = r.motifs[0]
        assert m.distance == pytest.approx(want, rel=1e-12, abs=1e-12)
        assert (m.i, m.j) == (i, j)
        assert math.isnan(m.correlation)
        assert r.to_dict()["motifs"][0]["correlation"] is None
        assert r.parameters["normalize"] is False
        assert pickle.loads(pickle.dumps(r)) == r
    distance, index = motif.profile(x, length, normalize=False)
    nearest = d.min(axis=1)
    np.testing.assert_allclose(distance, nearest, rtol=1e-12, atol=1e-12)
    has = np.isfinite(nearest)
    np.testing.assert_array_equal(index[has], d.argmin(axis=1)[has])
    assert (index[~has] == -1).all()
    # The three nearest of each object, nearest first.
    distance3, _ = motif.profile(x, length, normalize=False, neighbors=3)
    np.testing.assert_allclose(distance3, np.sort(d, axis=1)[:, :3], rtol=1e-12, atol=1e-12)


def test_discords_motif_sets_and_max_distance():
    x = missing()
    d = raw_pairs(x, 16)
    nearest = d.min(axis=1)
    r = motif.series(x, 16, normalize=False, discords=1, radius=2.0, top=2)
    finite = np.where(np.isfinite(nearest), nearest, -np.inf)
    assert r.discords[0].i == int(np.argmax(finite))
    assert r.discords[0].distance == pytest.approx(finite.max(), rel=1e-12)
    first = r.motifs[0]
    for match in first.matches:
        assert match.distance <= 2.0
        assert match.distance == pytest.approx(min(d[match.i, first.i], d[match.i, first.j]),
                                               rel=1e-12)
    cut = motif.series(x, 16, normalize=False, top=5, max_distance=first.distance)
    assert [m.distance for m in cut.motifs] == [first.distance]


def test_join_and_database_join():
    x, y = walk(600, 8), walk(500, 9, 1.0, 3.0)
    d = raw_pairs(x, 24, join=y)
    want, i, j = np.min(d), *np.unravel_index(np.argmin(d), d.shape)
    m = motif.series(x, 24, join=y, normalize=False).motifs[0]
    assert (m.distance, m.i, m.j) == (pytest.approx(want, rel=1e-12), i, j)
    distance, index = motif.profile(x, 24, join=y, normalize=False)
    np.testing.assert_allclose(distance, d.min(axis=1), rtol=1e-12)
    X, Y = rows(), rows()[::-1] + 0.5
    d = raw_pairs(X, None, join=Y)
    m = motif.db(X, join=Y, normalize=False).motifs[0]
    assert m.distance == pytest.approx(np.min(d), rel=1e-12)


def test_default_is_z_normalised_and_classic_engine_refuses_raw():
    x = shifted()
    r = motif.series(x, 20)
    assert "normalize" not in r.parameters
    assert r.motifs[0].distance == pytest.approx(0, abs=1e-6)
    with pytest.raises(ValueError, match="fast search only"):
        motif.series(x, 20, normalize=False, fast=False)
    with pytest.raises(ValueError, match="normalize"):
        motif.series(x, 20, normalize="no")


def test_channels():
    X = np.stack([shifted(), walk(1200, 10, 1.0, 1e15)])
    found = motif.channels(X, 20, normalize=False)
    assert found.search["normalize"] is False
    best = min(best_pair(raw_pairs(c, 20)) for c in X)
    assert found[0].k == 1
    assert (found[0].distance, found[0].i, found[0].j) == (pytest.approx(best[0], rel=1e-12),
                                                           best[1], best[2])


@pytest.mark.parametrize("make", [shifted, flat, offset], ids=["shifted copy", "flat", "1e15"])
def test_lengths(make):
    x = make()
    r = motif.lengths(x, 16, 24, 4, normalize=False)
    assert r.parameters["normalize"] is False
    for L in (16, 20, 24):
        want, i, j = best_pair(raw_pairs(x, L))
        m = r.by_length[L][0]
        assert m.distance == pytest.approx(want, rel=1e-12, abs=1e-12), L
        assert (m.i, m.j) == (i, j), L
        assert math.isnan(m.correlation)
        assert m == motif.series(x, L, normalize=False).motifs[0]
