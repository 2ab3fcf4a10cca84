"""Progress and Ctrl-C in the analyses: the profile, discords and motif sets call the progress
callback as their work goes, and an interrupt stops them."""

import _thread
import time

import pytest

import motif
from test_motif import noise, walk


@pytest.mark.parametrize("name, run, stages", [
    ("profile", lambda cb: motif.profile(noise(60_000), 64, threads=1, progress=cb),
     {"nearest estimates", "diagonals"}),
    ("discords", lambda cb: motif.series(walk(60_000, 3), 64, discords=3, threads=1, progress=cb),
     {"discord estimates", "discord candidates"}),
    # The callback is called every 50 ms: the motif sets take that long at 3e5 values.
    ("motif sets", lambda cb: motif.series(walk(300_000, 3), 64, radius=4.0, threads=1,
                                           progress=cb),
     {"motif sets"}),
])
def test_analyses_call_the_progress_callback(name, run, stages):
    events = []
    run(lambda *e: events.append(e))
    assert stages <= {phase for phase, _, _ in events}, events
    assert all(isinstance(d, int) and isinstance(t, int) and 0 <= d <= t for _, d, t in events)
    for stage in stages:  # each stage's work only grows
        done = [d for phase, d, _ in events if phase == stage]
        assert done == sorted(done)
    if name == "profile":  # called as the kernel goes, not once at its end
        assert len([e for e in events if e[0] == "diagonals"]) >= 2


@pytest.mark.parametrize("how, stage", [("raise", "nearest estimates"), ("interrupt", "diagonals")])
def test_interrupt_stops_a_profile(how, stage):
    # The profile of 1e6 values of white noise takes minutes on two threads.
    x = noise(1_000_000)
    seen = []

    def progress(phase, done, total):
        if phase != stage or seen:
            return
        seen.append(phase)
        if how == "raise":
            raise KeyboardInterrupt
        _thread.interrupt_main()

    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        motif.profile(x, 64, threads=2, progress=progress)
    assert seen == [stage]
    assert time.monotonic() - start < 60  # stopped, not run to its end
