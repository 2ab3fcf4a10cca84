#!/usr/bin/env bash
# Motifs of every length in a range against one length, on a random walk of 10^6 values: the
# single LENGTH 256, lengths 64 to 512 step 8 (57 lengths) and, once, step 1 (449 lengths), with
# how many lengths their seeds (the motifs of the length before) served as the early threshold.
# Prints one Markdown row a case: the median wall time of RUNS runs and the ratio to LENGTH 256.
#
# usage: bench/lengths.sh [WORKDIR]
#
# environment: BIN (default build/release), RUNS (default 3), PYTHON (default /usr/bin/python3,
# with numpy), STEP1 (0 skips the range at step 1).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${1:-/tmp/motif-lengths}"
BIN="${BIN:-build/release}"
[[ "$BIN" = /* ]] || BIN="$here/$BIN"
RUNS="${RUNS:-3}"
PYTHON="${PYTHON:-/usr/bin/python3}"
STEP1="${STEP1:-1}"
[[ -x "$BIN/motif" ]] || { echo "missing $BIN/motif (set BIN to the build directory)" >&2; exit 2; }
mkdir -p "$WORK"
cd "$WORK"

"$PYTHON" -c '
import os
import numpy as np
if not os.path.exists("walk.npy"):
    np.save("walk.npy", np.cumsum(np.random.default_rng(1).standard_normal(10**6)))
'

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
timed() {  # the median seconds of RUNS runs of the command
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1
    done | median
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1fx LENGTH 256", a / b}'; }

one=$(timed "$BIN/motif" series walk.npy -L 256 -q)
range=$(timed "$BIN/motif" series walk.npy -L 64:512:8 -q)
echo "| case | median s | note |"
echo "|---|---|---|"
echo "| LENGTH 256 | $one | |"
echo "| lengths 64:512:8 (57) | $range | $(ratio "$range" "$one") |"
if [[ "$STEP1" != 0 ]]; then
    start=$(date +%s.%N)
    "$BIN/motif" series walk.npy -L 64:512:1 --json -q >step1.json
    step1=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}')
    # A seeded length skips the early threshold: its phase takes no measurable time.
    seeded=$("$PYTHON" -c '
import json
d = json.load(open("step1.json"))["lengths"]
s = sum(1 for l in d if l["searches"][0]["phases"].get("early threshold", 1) < 0.002)
print(f"{s} of {len(d)} lengths seeded")
')
    echo "| lengths 64:512:1 (449) | $step1 | $(ratio "$step1" "$one"), $seeded |"
fi
