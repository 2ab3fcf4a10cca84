"""Exact motifs of time series: the closest pair of z-normalised objects.

    motif.series(x, length, top=1, exclusion=None, threads=0, memory=None, temp=None,
                 seed=None, fast=True, progress=None, join=None, discords=0, radius=None,
                 max_matches=None, max_distance=None, normalize=True)
        the motifs of the subsequences of `length` values of the 1-D array `x`;
    motif.db(X, top=1, threads=0, memory=None, temp=None, seed=None, fast=True, progress=None,
             join=None, discords=0, radius=None, max_matches=None, max_distance=None,
             normalize=True)
        the motifs of the rows of the 2-D array `X`;
    motif.profile(x, length=None, exclusion=None, threads=0, join=None, memory=None, temp=None,
                  progress=None, neighbors=1, sides=False, normalize=True)
        every window's (or row's) nearest admissible neighbour, as numpy arrays (a Profile,
        the tuple of them);
    motif.match(q, x, top=10, radius=None, max_matches=10, exclusion=None, threads=0,
                progress=None)
        the windows of `x` nearest the query `q`, exactly, nearest first (a list of Match);
    motif.mass(q, x, threads=0)
        the query's exact distance to every window of `x`, as a numpy array;
    motif.Index(x, length, path), Index.open(path)
        the windows' summaries kept in a directory, for many queries (Index.match(q, ...));
    motif.plot(x, result, ax=None)
        draws the data with the motifs, their matches and the discords marked, and each motif's
        pair overlaid.

Both searches return a Result: `motifs` (distance, i < j, correlation, and with a radius each
motif's matches), the discords asked for, the counts and times of the run and of each search,
the seed and the parameters. With `join`, a motif pairs an object of the first input with one
of the second. With normalize=False the distances are raw, the Euclidean distance of the values
as they are (a motif's correlation is then NaN). Bad input raises ValueError, file trouble
OSError, and Ctrl-C stops a run with KeyboardInterrupt; what a run warns of (more threads than cores, a budget below what the search
may need) is a MotifWarning, a RuntimeWarning. Results compare equal when their fields are, a
Motif unpacks as (distance, i, j), a Match as (i, distance), a Discord as (i, distance,
neighbor), and Result.to_frame(kind) gives the motifs, their matches or the discords as a pandas
DataFrame, one row each. A pandas Series with a DatetimeIndex gives the results the times of their locations
(Motif.time_i and time_j, Match.time, Discord.time and neighbor_time, Profile.time and
neighbor_time); other input, None.

Importing the module leaves the environment as it found it. Idle threads of the OpenMP runtime
sleep rather than spin (OMP_WAIT_POLICY=PASSIVE, unless it is set): the runtime reads the policy
once, as the compiled module loads it, so the variable is set while it loads and removed again
right after. Where another module loaded the OpenMP runtime first, its policy stays whatever it
was then.
"""

import dataclasses as _dataclasses
import os as _os

try:
    import numpy as _np  # noqa: F401  (the compiled module takes and returns numpy arrays)
except ImportError as _e:
    raise ImportError(
        "motif needs numpy, which this Python lacks: pip install numpy (Debian: apt-get "
        "install python3-numpy)") from _e


def _load():
    # The thread runtime reads its wait policy as the compiled module loads it: PASSIVE (idle
    # threads sleep, as in the programs) for that moment, the environment put back right after.
    given = "OMP_WAIT_POLICY" in _os.environ
    if not given:
        _os.environ["OMP_WAIT_POLICY"] = "PASSIVE"
    try:
        from . import _motif
    finally:
        if not given:
            _os.environ.pop("OMP_WAIT_POLICY", None)
    return _motif


_load()
from ._motif import (  # noqa: E402
    BestLength,
    Discord,
    Index,
    Lengths,
    Match,
    Motif,
    MotifWarning,
    Result,
    Search,
    __version__,
    db,
    lengths,
    mass,
    match,
    profile,
    series,
)

__all__ = [
    "BestLength",
    "ChannelMotif",
    "ChannelMotifs",
    "Discord",
    "Index",
    "Lengths",
    "Match",
    "Motif",
    "MotifWarning",
    "Profile",
    "Result",
    "Search",
    "__version__",
    "channels",
    "db",
    "lengths",
    "mass",
    "match",
    "plot",
    "profile",
    "series",
]


@_dataclasses.dataclass(frozen=True)
class ChannelMotif:
    """The k-channel motif: windows i < j whose mean of the k smallest per-channel distances,
    `distance`, is least (ties to the smaller i, then j), and the k channels that give it (the
    channels of smallest distance at that pair, ties to the lower channel), in ascending order."""

    k: int
    distance: float
    i: int
    j: int
    channels: tuple

    def to_dict(self):
        return {"k": self.k, "distance": self.distance, "i": self.i, "j": self.j,
                "channels": list(self.channels)}


class ChannelMotifs(list):
    """What motif.channels returns: the list of the k-channel motifs, k = 1, 2, ..., with
    `search`, a dict of the parameters and of what the search did."""

    search = None

    def to_frame(self):
        """The motifs as a pandas DataFrame, one row each: k, distance, i, j, channels."""
        import pandas as pd

        return pd.DataFrame([m.to_dict() for m in self],
                            columns=["k", "distance", "i", "j", "channels"])


def channels(X, length, exclusion=None, threads=0, progress=None, normalize=True):
    """The k-channel motifs of a series of several channels, for every k from 1 to the number
    of channels: exactly, the pair of windows i < j at least `exclusion` (default `length`)
    apart whose mean of the k smallest per-channel z-normalised distances is least (with
    normalize=False, raw distances: a window of finite values is then an object, a flat one too).

    X is a 2-D array of shape (channels, values), or a pandas DataFrame (one column a channel);
    NaN or NA are missing values: a window holding one (or without shape) in a channel is no
    object there, and a pair counts for k only when k channels hold both its windows. Returns a
    ChannelMotifs list of ChannelMotif (k, distance, i, j, channels). `threads` (0: every core)
    and `progress(phase, done, total)` as for motif.series; bad input raises ValueError.
    """
    if hasattr(X, "columns") and hasattr(X, "to_numpy"):
        X = X.to_numpy(dtype=float, na_value=_np.nan).T
    elif isinstance(X, (list, tuple)) and any(_np.ndim(c) == 1 for c in X):
        sizes = sorted({len(c) for c in X})
        if len(sizes) > 1:
            raise ValueError(f"The channels are of different lengths ({sizes[0]} to {sizes[-1]} "
                             "values): every channel needs a value at every position")
    found, search = _motif._channels(X, length, exclusion, threads, progress, normalize)
    result = ChannelMotifs(ChannelMotif(*m) for m in found)
    result.search = search
    return result


class Profile(tuple):
    """What motif.profile returns: the tuple of its arrays, (distance, index) or with sides=True
    (distance, index, left_distance, left_index, right_distance, right_index), unpacked and
    indexed as any tuple.

    For a pandas Series with a DatetimeIndex, `time` is the time of each window (a
    DatetimeIndex, one an entry of `distance`) and `neighbor_time` that of each nearest
    neighbour in `index` (shaped as `index`; NaT where there is none; a join: of the second
    series); None for other input.
    """

    time = None
    neighbor_time = None

    @classmethod
    def _of(cls, arrays, first, second, join):
        p = cls(arrays)
        if first is not None:
            p.time = first[: len(arrays[0])]
        times = second if join else first
        if times is not None:
            p.neighbor_time = _times_at(times, arrays[1])
        return p


def _times_at(times, positions):
    """The times of `positions` in the DatetimeIndex `times`, NaT where a position is -1: a
    DatetimeIndex for a 1-D array, an array of its shape otherwise."""
    import numpy as np

    flat = np.asarray(positions).ravel()
    found = times.take(np.clip(flat, 0, None)).where(flat >= 0)
    return found if np.ndim(positions) == 1 else found.to_numpy().reshape(np.shape(positions))


def _znorm(v):
    import numpy as np

    v = np.asarray(v, dtype=float)
    sd = v.std()
    return (v - v.mean()) / sd if sd > 0 else v - v.mean()


# Discords are drawn black, which no motif takes, as in the motif program's SVG.
_DISCORD_COLOUR = "black"


def _min_max(y, width):
    """The positions of at most 2 * `width` values of `y` that draw it as it is at that width: the
    smallest and the largest of each of `width` runs of values, in their order, so that a spike
    of a single value stays visible (missing values are never chosen over values)."""
    import numpy as np

    n = len(y)
    run = max(1, -(-n // max(1, int(width))))
    if run <= 2:
        return np.arange(n)
    runs = -(-n // run)
    padded = np.full(runs * run, np.nan)
    padded[:n] = y
    padded = padded.reshape(runs, run)
    missing = np.isnan(padded)
    lo = np.where(missing, np.inf, padded).argmin(axis=1)
    hi = np.where(missing, -np.inf, padded).argmax(axis=1)
    picks = np.sort(np.stack([lo, hi], axis=1), axis=1) + (np.arange(runs) * run)[:, None]
    picks = picks.ravel()
    return picks[picks < n]


def plot(x, result, ax=None):
    """Draws `x` (a series, or a database for a result of db) with what `result` found.

    A series is drawn whole, reduced to the smallest and largest value of each pixel's run of
    values (a spike stays visible), with the windows of each motif shaded in its colour, the
    windows of its matches (with a radius) ticked in that colour along the top, and the discords'
    windows in black, labelled D1, D2, ...; each pair z-normalised and overlaid below it, in
    rows of at most three (for a result of raw distances, normalize=False, its stored values). For a database, the two series of each motif are overlaid, its
    matches thin in its colour and the discords in black. Returns the Axes of the data (a new
    figure when `ax` is None, which then holds the overlays too). A join's result, whose motifs
    lie in two inputs, raises ValueError.
    """
    if result.parameters.get("join"):
        raise ValueError("motif.plot draws the motifs of one input; these pair two (a join)")
    try:
        import matplotlib.pyplot as plt
        from matplotlib.transforms import blended_transform_factory
    except ImportError as e:
        raise ImportError("motif.plot needs matplotlib (apt-get install python3-matplotlib)") from e
    import numpy as np

    x = np.asarray(x, dtype=float)
    params = result.parameters
    length = params["length"]
    motifs = result.motifs
    discords = result.discords
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    overlays = []
    if ax is None:
        columns = min(3, max(1, len(motifs)))
        below = -(-len(motifs) // columns)
        fig = plt.figure(figsize=(10, 3 + 2.6 * below), layout="constrained")
        grid = fig.add_gridspec(1 + below, columns, height_ratios=[1.3] + [1] * below)
        ax = fig.add_subplot(grid[0, :])
        overlays = [fig.add_subplot(grid[1 + k // columns, k % columns])
                    for k in range(len(motifs))]
    if params["kind"] == "series":
        pixels = max(ax.get_window_extent().width, 1.0)
        shown = _min_max(x, pixels)
        ax.plot(shown, x[shown], color="0.4", lw=0.6, zorder=3)
        if discords or any(m.matches for m in motifs):
            # Room above the series for the ticks of the matches and the discords' names.
            lo, hi = ax.get_ylim()
            ax.set_ylim(lo, hi + 0.2 * (hi - lo))
        # A band at least about 3 pixels wide, however long the series.
        band = max(length, 3 * len(x) / pixels)
        for k, m in enumerate(motifs):
            c = colours[k % len(colours)]
            for start in (m.i, m.j):
                ax.axvspan(start, start + band, color=c, alpha=0.3, lw=0)
        # Matches: ticks along the top, in their motif's colour.
        top = blended_transform_factory(ax.transData, ax.transAxes)
        for k, m in enumerate(motifs):
            starts = [t.i + length / 2 for t in (m.matches or [])]
            if starts:
                ax.vlines(starts, 0.92, 1.0, transform=top, color=colours[k % len(colours)],
                          lw=1.5)
        for k, d in enumerate(discords):
            ax.axvspan(d.i, d.i + band, color=_DISCORD_COLOUR, alpha=0.6, lw=0)
            ax.text(d.i + band, 0.9, f"D{k + 1}", transform=top, color=_DISCORD_COLOUR,
                    fontsize=8, fontweight="bold", va="top")
        ax.set_xlabel("location")
        pairs = [(x[m.i : m.i + length], x[m.j : m.j + length]) for m in motifs]
    else:
        for k, m in enumerate(motifs):
            c = colours[k % len(colours)]
            for t in m.matches or []:
                ax.plot(x[t.i], color=c, lw=0.5, alpha=0.5)
            ax.plot(x[m.i], color=c, lw=0.8)
            ax.plot(x[m.j], color=c, lw=0.8, ls="--")
        for k, d in enumerate(discords):
            ax.plot(x[d.i], color=_DISCORD_COLOUR, lw=1.2, label=f"D{k + 1}: series {d.i}")
        if discords:
            ax.legend(fontsize=7)
        ax.set_xlabel("index in the series")
        pairs = [(x[m.i], x[m.j]) for m in motifs]
    title = f"{len(motifs)} motif{'s' if len(motifs) != 1 else ''}, length {length}"
    if discords:
        title += f", {len(discords)} discord{'s' if len(discords) != 1 else ''}"
    ax.set_title(title)
    raw = params.get("normalize") is False
    shape = (lambda v: v) if raw else _znorm
    for k, (o, (a, b)) in enumerate(zip(overlays, pairs)):
        m = motifs[k]
        c = colours[k % len(colours)]
        what = "window" if params["kind"] == "series" else "series"
        o.plot(shape(a), color=c, lw=0.8, label=f"{what} {m.i}")
        o.plot(shape(b), color="0.2", lw=0.8, ls="--", label=f"{what} {m.j}")
        o.set_xlabel("offset")
        if raw:
            o.set_ylabel("value")
        o.set_title(f"{k + 1}: d = {m.distance:.4f}", fontsize=9)
        o.legend(fontsize=7)
    return ax
