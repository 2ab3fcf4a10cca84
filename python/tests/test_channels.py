"""motif.channels: the k-channel motifs against a numpy brute force, and its refusals."""

import numpy as np
import pytest

import motif


def windows(x, length):
    """The z-normalised windows of x (accurate statistics: mean and deviation of each window
    from its own values), NaN rows for windows without shape or with a missing value."""
    w = np.lib.stride_tricks.sliding_window_view(x, length).astype(float)
    mean = w.mean(axis=1, keepdims=True)
    sd = np.sqrt(((w - mean) ** 2).mean(axis=1, keepdims=True))
    with np.errstate(invalid="ignore", divide="ignore"):
        z = (w - mean) / sd
    flat = ~(sd[:, 0] > 0) | ~np.isfinite(w).all(axis=1)
    z[flat] = np.nan
    return z


def brute_force(X, length, exclusion):
    """Every k's motif over all pairs: (k, distance, i, j, channels) each."""
    d = X.shape[0]
    n = X.shape[1] - length + 1
    dist = np.empty((d, n, n))
    for c in range(d):
        z = windows(X[c], length)
        dist[c] = np.sqrt(((z[:, None, :] - z[None, :, :]) ** 2).sum(axis=2))
    i, j = np.triu_indices(n, exclusion)
    per = dist[:, i, j]  # channels x pairs, NaN where a channel lacks one of the windows
    order = np.argsort(np.where(np.isnan(per), np.inf, per), axis=0, kind="stable")
    ranked = np.take_along_axis(per, order, axis=0)
    means = np.cumsum(ranked, axis=0) / np.arange(1, d + 1)[:, None]
    found = []
    for k in range(1, d + 1):
        valid = ~np.isnan(means[k - 1])
        if not valid.any():
            break
        v = np.where(valid, means[k - 1], np.inf)
        best = v.min()
        # Ties (within rounding) to the smaller i, then j: the pairs are in that order.
        p = np.flatnonzero(v <= best * (1 + 1e-12))[0]
        found.append((k, v[p], int(i[p]), int(j[p]), tuple(sorted(order[:k, p].tolist()))))
    return found


def planted(d, n, length, motif_in, noise=(), nan_in=None, seed=3):
    rng = np.random.default_rng(seed)
    X = np.cumsum(rng.standard_normal((d, n)), axis=1)
    for c in noise:
        X[c] = rng.standard_normal(n)
    for c in motif_in:
        X[c, 250 : 250 + length] = X[c, 20 : 20 + length] + 0.01 * rng.standard_normal(length)
    if nan_in is not None:
        X[nan_in, 100:106] = np.nan
    return X


CASES = [
    ("two, motif in one", dict(d=2, motif_in=[1]), 20, None),
    ("three, noise", dict(d=3, motif_in=[0, 2], noise=[1]), 24, None),
    ("four, NaN", dict(d=4, motif_in=[1, 2, 3], noise=[0], nan_in=2), 16, 5),
    ("offset", dict(d=3, motif_in=[0, 1, 2], nan_in=0), 16, None),
]


@pytest.mark.parametrize("name,shape,length,exclusion", CASES, ids=[c[0] for c in CASES])
def test_matches_brute_force_for_every_k(name, shape, length, exclusion):
    X = planted(n=420, length=length, **shape)
    if name == "offset":
        X = X + 1e8
    zone = length if exclusion is None else exclusion
    want = brute_force(X, length, zone)
    got = motif.channels(X, length, exclusion=exclusion, threads=3)
    assert len(got) == len(want)
    for m, (k, distance, i, j, channels) in zip(got, want):
        assert (m.k, m.i, m.j, m.channels) == (k, i, j, channels)
        assert m.distance == pytest.approx(distance, rel=1e-9, abs=1e-9)
    assert motif.channels(X, length, exclusion=exclusion, threads=1) == got
    assert got.search["exclusion"] == zone


def test_frame_input_and_to_frame():
    pd = pytest.importorskip("pandas")
    X = planted(3, 400, 20, [0, 1])
    frame = pd.DataFrame(X.T, columns=["a", "b", "c"])
    got = motif.channels(frame, 20)
    assert got == motif.channels(X, 20)
    table = got.to_frame()
    assert list(table.columns) == ["k", "distance", "i", "j", "channels"]
    assert table["k"].tolist() == [1, 2, 3]
    assert table["channels"].iloc[1] == list(got[1].channels)


@pytest.mark.parametrize(
    "data,length,says",
    [
        (np.zeros(100), 10, "2-D array"),
        (np.cumsum(np.ones((1, 100)), axis=1), 10, "one channel"),
        ([np.arange(50.0), np.arange(60.0)], 10, "different lengths"),
        (np.random.default_rng(1).standard_normal((2, 100)), 101, "above the number of values"),
        (np.random.default_rng(1).standard_normal((2, 100)), 1, "subsequence length"),
    ],
    ids=["1-D", "one channel", "lengths", "too long", "length 1"],
)
def test_refusals(data, length, says):
    with pytest.raises(ValueError, match=says):
        motif.channels(data, length)
