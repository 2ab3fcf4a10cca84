"""Exact motifs of time series: the closest pair of z-normalised objects.

    motif.series(x, length, top=1, exclusion=None, threads=0, memory=None, temp=None,
                 seed=None, fast=True, progress=None, join=None, discords=0, radius=None,
                 max_matches=None)
        the motifs of the subsequences of `length` values of the 1-D array `x`;
    motif.db(X, top=1, threads=0, memory=None, temp=None, seed=None, fast=True, progress=None,
             join=None, discords=0, radius=None, max_matches=None)
        the motifs of the rows of the 2-D array `X`;
    motif.profile(x, length=None, exclusion=None, threads=0, join=None, memory=None, temp=None,
                  progress=None)
        every window's (or row's) nearest admissible neighbour, as numpy arrays;
    motif.plot(x, result, ax=None)
        draws the data with the motifs marked and each motif's pair overlaid.

Both searches return a Result: `motifs` (distance, i < j, correlation, and with a radius each
motif's matches), the discords asked for, the counts and times of the run and of each search,
the seed and the parameters. With `join`, a motif pairs an object of the first input with one
of the second. Bad input raises ValueError, file trouble OSError, and Ctrl-C stops a run with
KeyboardInterrupt.
"""

import os as _os

# Idle worker threads sleep rather than spin, as in the programs: the thread runtime reads its
# wait policy when the compiled module loads it, so this goes first (a policy set by the user
# stays).
_os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

from ._motif import (  # noqa: E402
    Discord,
    Match,
    Motif,
    Result,
    Search,
    __version__,
    db,
    profile,
    series,
)

__all__ = [
    "Discord",
    "Match",
    "Motif",
    "Result",
    "Search",
    "__version__",
    "db",
    "plot",
    "profile",
    "series",
]


def _znorm(v):
    import numpy as np

    v = np.asarray(v, dtype=float)
    sd = v.std()
    return (v - v.mean()) / sd if sd > 0 else v - v.mean()


def plot(x, result, ax=None):
    """Draws `x` (a series, or a database for a result of db) with the motifs of `result`.

    A series is drawn whole with the windows of each motif shaded, and each pair z-normalised
    and overlaid below it; for a database, the two series of each motif are overlaid. Returns the
    Axes of the data (a new figure when `ax` is None, which then holds the overlays too). A
    join's result, whose motifs lie in two inputs, raises ValueError.
    """
    if result.parameters.get("join"):
        raise ValueError("motif.plot draws the motifs of one input; these pair two (a join)")
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise ImportError("motif.plot needs matplotlib (apt-get install python3-matplotlib)") from e
    import numpy as np

    x = np.asarray(x, dtype=float)
    params = result.parameters
    length = params["length"]
    motifs = result.motifs
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    overlays = []
    if ax is None:
        rows = 1 + (len(motifs) > 0)
        fig = plt.figure(figsize=(10, 3 * rows), layout="constrained")
        grid = fig.add_gridspec(rows, max(1, len(motifs)))
        ax = fig.add_subplot(grid[0, :])
        overlays = [fig.add_subplot(grid[1, k]) for k in range(len(motifs))]
    if params["kind"] == "series":
        # At most about 4,000 points: a long series is drawn from evenly spaced values.
        step = max(1, len(x) // 4000)
        ax.plot(np.arange(0, len(x), step), x[::step], color="0.4", lw=0.6)
        # A band at least about 3 pixels wide, however long the series.
        pixels = max(ax.get_window_extent().width, 1.0)
        band = max(length, 3 * len(x) / pixels)
        for k, m in enumerate(motifs):
            c = colours[k % len(colours)]
            for start in (m.i, m.j):
                ax.axvspan(start, start + band, color=c, alpha=0.3, lw=0)
        ax.set_xlabel("location")
        pairs = [(x[m.i : m.i + length], x[m.j : m.j + length]) for m in motifs]
    else:
        for k, m in enumerate(motifs):
            c = colours[k % len(colours)]
            ax.plot(x[m.i], color=c, lw=0.8)
            ax.plot(x[m.j], color=c, lw=0.8, ls="--")
        ax.set_xlabel("index in the series")
        pairs = [(x[m.i], x[m.j]) for m in motifs]
    ax.set_title(f"{len(motifs)} motif{'s' if len(motifs) != 1 else ''}, length {length}")
    for k, (o, (a, b)) in enumerate(zip(overlays, pairs)):
        m = motifs[k]
        c = colours[k % len(colours)]
        what = "window" if params["kind"] == "series" else "series"
        o.plot(_znorm(a), color=c, lw=0.8, label=f"{what} {m.i}")
        o.plot(_znorm(b), color="0.2", lw=0.8, ls="--", label=f"{what} {m.j}")
        o.set_xlabel("offset")
        o.set_title(f"{k + 1}: d = {m.distance:.4f}", fontsize=9)
        o.legend(fontsize=7)
    return ax
