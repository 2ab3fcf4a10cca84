"""Queries by example (match, mass, Index) against a numpy brute force."""

import numpy as np
import pytest

import motif
from test_analyses import objects
from test_motif import walk


def brute_profile(q, x):
    zq = objects(np.asarray(q, dtype=float), len(q))[0]
    d = np.sqrt(((objects(x, len(q)) - zq) ** 2).sum(axis=1))
    return np.where(np.isnan(d), np.inf, d)


def brute_matches(d, top, exclusion, radius=None, max_matches=10):
    """Nearest first (ties to the smaller location), each at least `exclusion` from the ones
    before."""
    d = d.copy()
    if radius is not None:
        d[d > radius] = np.inf
        top = max_matches
    out = []
    while len(out) < top and np.isfinite(d).any():
        p = int(np.argmin(d))
        out.append((p, d[p]))
        d[max(0, p - exclusion + 1) : p + exclusion] = np.inf
    return out


def expect(got, want):
    assert [m.i for m in got] == [p for p, _ in want]
    np.testing.assert_allclose(
        [m.distance for m in got], [v for _, v in want], rtol=1e-9, atol=1e-9
    )


def series():
    x = walk(6000, 3)
    x[4000:4064] = 3 * x[1000:1064] + 5  # a scaled copy of the window at 1000
    x[2500] = np.nan
    x[3000:3100] = 1.0  # flat: no shape
    return x


@pytest.mark.parametrize(
    "case",
    [
        dict(top=5, exclusion=None),
        dict(top=3, exclusion=10),
        dict(top=10, exclusion=None, radius=7.0, max_matches=20),
    ],
)
def test_match_mass_and_index_equal_a_brute_force(case, tmp_path):
    x = series()
    rng = np.random.default_rng(5)
    starts = (1000, 200, 5200, 700, 2900)
    qs = np.stack([x[a : a + 64] + 0.05 * rng.standard_normal(64) for a in starts])
    exclusion = case["exclusion"] or 64
    kw = dict(top=case["top"], exclusion=case["exclusion"])
    if "radius" in case:
        kw.update(radius=case["radius"], max_matches=case["max_matches"])
    radius, most = case.get("radius"), case.get("max_matches", 10)
    want = [brute_matches(brute_profile(q, x), case["top"], exclusion, radius, most) for q in qs]
    for k, q in enumerate(qs):
        expect(motif.match(q, x, **kw), want[k])
    batch = motif.match(qs, x, **kw)  # bound vectors made once for the batch
    index = motif.Index(x, 64, tmp_path / "idx")
    again = motif.Index.open(tmp_path / "idx")
    for k in range(len(qs)):
        expect(batch[k], want[k])
        expect(index.match(qs[k], **kw), want[k])
    assert again.match(qs, **kw) == batch
    np.testing.assert_allclose(motif.mass(qs[0], x), brute_profile(qs[0], x), rtol=1e-9, atol=1e-9)


def test_a_scaled_copy_matches_and_times_follow_a_datetime_index():
    pd = pytest.importorskip("pandas")
    x = series()
    s = pd.Series(x, index=pd.date_range("2026-01-01", periods=len(x), freq="min"))
    m = motif.match(x[1000:1064], s, top=2)
    assert [v.i for v in m] == [1000, 4000]
    assert m[1].distance == pytest.approx(0, abs=1e-6)
    assert m[1].time == s.index[4000]


@pytest.mark.parametrize(
    "q, x, message",
    [
        (np.ones(32), walk(500, 1), "has no shape"),
        (walk(600, 2), walk(500, 1), "at most as long as the series"),
        (np.zeros((2, 2, 2)), walk(500, 1), "dimensions"),
    ],
)
def test_refusals(q, x, message):
    with pytest.raises(ValueError, match=message):
        motif.match(q, x)


def test_an_index_of_another_length_is_refused(tmp_path):
    x = walk(3000, 4)
    index = motif.Index(x, 64, str(tmp_path / "idx"))
    assert (index.length, index.values) == (64, 3000)
    with pytest.raises(ValueError, match="length 64"):
        index.match(x[:32])


def test_max_distance_stops_the_motifs():
    x = walk(3000, 9)
    every = motif.series(x, 64, top=4, threads=1)
    d2, d3 = every.motifs[1].distance, every.motifs[2].distance
    cut = motif.series(x, 64, top=4, threads=1, max_distance=(d2 + d3) / 2)
    assert cut.motifs == every.motifs[:2]
    with pytest.raises(ValueError, match="not a distance"):
        motif.series(x, 64, max_distance=-1)


def brute_raw_profile(q, x):
    """Raw distances of the stored values in long double; inf where a value is not finite."""
    w = np.lib.stride_tricks.sliding_window_view(np.asarray(x, dtype=np.longdouble), len(q))
    d = np.sqrt(((w - np.asarray(q, dtype=np.longdouble)) ** 2).sum(axis=1)).astype(float)
    return np.where(np.isnan(d), np.inf, d)


def raw_series(offset, scale):
    """A walk in stretches at four levels (raw and z-normalised matches differ), a flat
    stretch (windows of raw distances) and a NaN."""
    x = walk(5000, 8)
    x = offset + scale * (x + 40.0 * ((np.arange(len(x)) // 700) % 4))
    x[2000:2150] = offset + scale * 1.5
    x[3500] = np.nan
    return x


@pytest.mark.parametrize("offset, scale", [(0, 1), (1e15, 1), (1e8, 1e-6)])
@pytest.mark.parametrize(
    "case",
    [dict(top=5, exclusion=None), dict(top=4, exclusion=7), dict(radius=30.0, max_matches=25)],
)
def test_raw_matches_equal_a_raw_brute_force(offset, scale, case, tmp_path):
    x = raw_series(offset, scale)
    rng = np.random.default_rng(2)
    qs = np.stack([x[1200:1248] + scale * 0.2 * rng.standard_normal(48),
                   x[2010:2058],  # flat
                   x[4300:4348] + scale * 15, x[100:148], x[3000:3048]])
    kw = dict(top=case.get("top", 10), exclusion=case["exclusion"] if "exclusion" in case else None)
    if "radius" in case:
        kw.update(radius=case["radius"], max_matches=case["max_matches"])
    want = [brute_matches(brute_raw_profile(q, x), kw["top"], kw["exclusion"] or 48,
                          case.get("radius"), case.get("max_matches", 10)) for q in qs]
    for k, q in enumerate(qs):
        expect(motif.match(q, x, normalize=False, **kw), want[k])
    batch = motif.match(qs, x, normalize=False, **kw)
    index = motif.Index(x, 48, tmp_path / "idx", normalize=False)
    assert index.normalize is False
    opened = motif.Index.open(tmp_path / "idx")
    for k in range(len(qs)):
        expect(batch[k], want[k])
        expect(opened.match(qs[k], **kw), want[k])
    assert index.match(qs, normalize=False, **kw) == batch
    got = motif.mass(qs[0], x, normalize=False)
    np.testing.assert_allclose(got, brute_raw_profile(qs[0], x), rtol=1e-9, atol=1e-9)
    assert np.isfinite(got[2000])  # a flat window is one
    if (offset, scale) == (0, 1) and "radius" not in case:
        assert motif.match(qs[0], x, **kw) != motif.match(qs[0], x, normalize=False, **kw)


def test_an_index_of_the_other_kind_is_refused(tmp_path):
    x = walk(3000, 4)
    z = motif.Index(x, 64, tmp_path / "z")
    raw = motif.Index(x, 64, tmp_path / "raw", normalize=False)
    assert z.normalize is True
    with pytest.raises(ValueError, match="z-normalised windows, and normalize=False"):
        z.match(x[:64], normalize=False)
    with pytest.raises(ValueError, match="raw windows"):
        raw.match(x[:64], normalize=True)
    with pytest.raises(ValueError, match="not a finite number"):
        motif.match(np.full(64, np.nan), x, normalize=False)
    assert motif.match(np.ones(64), x, normalize=False, top=1)[0].distance > 0


def test_a_raw_plot_draws_values_without_correlation():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import io
    import xml.etree.ElementTree as ET

    x = raw_series(0, 1)
    r = motif.series(x, 48, top=2, normalize=False)
    ax = motif.plot(x, r)
    overlays = [a for a in ax.figure.axes if a is not ax]
    assert [a.get_ylabel() for a in overlays] == ["value", "value"]
    m = r.motifs[0]
    np.testing.assert_array_equal(overlays[0].lines[0].get_ydata(), x[m.i : m.i + 48])
    out = io.StringIO()
    ax.figure.savefig(out, format="svg")
    text = " ".join(t.get_text() for a in ax.figure.axes for t in a.texts + [a.title])
    ET.fromstring(out.getvalue().encode())
    assert "correlation" not in text and "r =" not in text
