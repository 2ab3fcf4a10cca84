"""motif.lengths: every length's motifs against a numpy brute force, the best lengths, refusals."""

import math

import numpy as np
import pytest

import motif
from test_motif import brute_series, walk


def two_copies():
    """A walk with a near-copy of a window of 10 values and one of 24, each far from its own."""
    x = walk(420, 3)
    x[300:310] = x[30:40] + 5 + 0.01 * np.sin(np.arange(10))
    x[360:384] = 3 * x[120:144] + 0.02 * np.cos(np.arange(24))
    return x


def with_gaps():
    x = walk(360, 8) + 1e5
    x[90:101] = np.nan
    x[200:212] = x[199]
    return x


CASES = [
    ("two copies, step 1", two_copies(), 6, 28, 1, 1, None),
    ("two copies, step 5, top 2", two_copies(), 7, 27, 5, 2, None),
    ("noise, top 2", np.random.default_rng(4).standard_normal(300), 5, 25, 5, 2, None),
    ("NaN stretch, top 2", with_gaps(), 6, 26, 5, 2, None),
    ("exclusion 5, top 2", two_copies(), 8, 24, 4, 2, 5),
]


@pytest.mark.parametrize("memory", [None, 1], ids=["summaries in memory", "summaries on disk"])
@pytest.mark.parametrize("name,x,lo,hi,step,top,exclusion", CASES, ids=[c[0] for c in CASES])
def test_every_length_matches_brute_force(name, x, lo, hi, step, top, exclusion, memory, tmp_path):
    r = motif.lengths(x, lo, hi, step, top=top, exclusion=exclusion, threads=2, memory=memory,
                      temp=tmp_path / "scratch")
    want_lengths = list(range(lo, hi + 1, step))
    assert r.lengths == want_lengths
    assert sorted(r.by_length) == want_lengths
    best = []
    for L in want_lengths:
        want = brute_series(x, L, top, exclusion)
        got = r.by_length[L]
        assert len(got) == len(want), L
        for m, (d, i, j) in zip(got, want):
            assert isinstance(m, motif.Motif)
            assert (m.i, m.j) == (i, j), L
            assert m.distance == pytest.approx(d, abs=1e-9), L
            assert m.correlation == pytest.approx(1 - m.distance**2 / (2 * L))
        if got:
            best.append((got[0].distance / math.sqrt(L), L))
    best.sort()  # ties to the smaller length
    assert [(b.normalized, b.length) for b in r.best] == best
    for b in r.best:
        first = r.by_length[b.length][0]
        assert (b.distance, b.i, b.j) == (first.distance, first.i, first.j)
    assert r.parameters["min_length"] == lo and r.parameters["step"] == step
    assert r.parameters["exclusion"] == exclusion
    assert len(r.searches) >= len(best)


def test_each_length_is_what_series_finds():
    x = two_copies()
    r = motif.lengths(x, 9, 25, 8, top=2, threads=1)
    for L in r.lengths:
        assert r.by_length[L] == motif.series(x, L, top=2, threads=1).motifs


def test_frame_has_one_row_a_length():
    pd = pytest.importorskip("pandas")
    x = with_gaps()
    r = motif.lengths(x, 10, 30, 10)
    f = r.to_frame()
    assert isinstance(f, pd.DataFrame)
    assert list(f["length"]) == [10, 20, 30]
    assert list(f.columns) == ["length", "distance", "normalized", "i", "j", "correlation",
                               "found"]
    for row in f.itertuples():
        first = r.by_length[row.length][0]
        assert (row.distance, row.i, row.j) == (first.distance, first.i, first.j)
        assert row.normalized == first.distance / math.sqrt(row.length)


def test_progress_counts_the_searches_of_every_length():
    seen = []
    motif.lengths(walk(3000, 2), 16, 48, 16, top=2, progress=lambda *e: seen.append(e))
    searches = [e for e in seen if e[0] == "search"]
    assert searches[0] == ("search", 0, 6)
    assert searches[-1] == ("search", 6, 6)


@pytest.mark.parametrize(
    "args,text",
    [
        ((1, 10), "MIN 1 is below 2"),
        ((20, 10), "MAX 10 is below MIN 20"),
        ((10, 20, 0), "STEP 0 is below 1"),
        ((10, 200), "200 leaves no two windows 200 apart"),
        ((10, 400), "400 is above the number of values 300"),
        ((10.5, 20), "min"),
        ((10, 20, -1), "step"),
    ],
    ids=["min below 2", "max below min", "step 0", "max leaves no pair", "max above the values",
         "min not whole", "step negative"],
)
def test_refusals(args, text):
    with pytest.raises(ValueError, match=text):
        motif.lengths(walk(300, 1), *args)
