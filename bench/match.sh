#!/usr/bin/env bash
# Queries by example against a random walk: one query of LENGTH 256 on 10^7 values against
# numpy's FFT distance profile (MASS) on the same machine, and a batch of 100 queries against
# an index of 10^8 values, with the index's build time and size. Prints one Markdown row a case:
# the median wall time of RUNS runs (and the ratio to MASS for the single query).
#
# usage: bench/match.sh [WORKDIR]
#
# environment: BIN (default build/release), RUNS (default 3), PYTHON (default /usr/bin/python3,
# with numpy), BIG (values of the indexed walk, default 100000000).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${1:-/tmp/motif-match}"
BIN="${BIN:-build/release}"
[[ "$BIN" = /* ]] || BIN="$here/$BIN"
RUNS="${RUNS:-3}"
PYTHON="${PYTHON:-/usr/bin/python3}"
BIG="${BIG:-100000000}"
[[ -x "$BIN/motif" ]] || { echo "missing $BIN/motif (set BIN to the build directory)" >&2; exit 2; }
mkdir -p "$WORK"
cd "$WORK"

BIG="$BIG" "$PYTHON" - <<'EOF'
import os
import numpy as np
r = np.random.default_rng(7)
if not os.path.exists("w7.npy"):
    x = np.cumsum(r.standard_normal(10**7))
    np.save("w7.npy", x)
    np.save("q.npy", x[1234567:1234823] + 0.3 * r.standard_normal(256))
big = int(os.environ["BIG"])
if not os.path.exists("big.npy"):
    x = np.cumsum(r.standard_normal(big))
    np.save("big.npy", x)
    at = r.integers(0, big - 256, 100)
    np.save("q100.npy", np.stack([x[a:a + 256] + 0.3 * r.standard_normal(256) for a in at]))
EOF

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
timed() {  # the median seconds of RUNS runs of the command
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1
    done | median
}

mass=$(for _ in $(seq "$RUNS"); do "$PYTHON" - <<'EOF'
import time
import numpy as np
x = np.load("w7.npy"); q = np.load("q.npy"); m = len(q); n = len(x)
t = time.time()
z = (q - q.mean()) / q.std()
N = 1 << int(np.ceil(np.log2(n + m)))
qt = np.fft.irfft(np.fft.rfft(z[::-1], N) * np.fft.rfft(x, N), N)[m - 1:n]
c = np.cumsum(np.concatenate(([0.0], x))); c2 = np.cumsum(np.concatenate(([0.0], x * x)))
mu = (c[m:] - c[:-m]) / m; sd = np.sqrt(np.maximum((c2[m:] - c2[:-m]) / m - mu * mu, 0))
d = np.sqrt(np.maximum(2 * m * (1 - qt / (m * sd)), 0))
print(time.time() - t)
EOF
done | median)
one=$(timed "$BIN/motif" match w7.npy --query q.npy -q)
echo "| case | median s | note |"
echo "|---|---|---|"
echo "| numpy FFT distance profile, 10^7 | $mass | |"
echo "| motif match, one query, 10^7 | $one | $(awk -v a="$mass" -v b="$one" 'BEGIN {printf "%.1fx numpy", a / b}') |"
rm -rf idx
build=$(/usr/bin/time -f %e "$BIN/motif" index big.npy -L 256 --out idx -q 2>&1 >/dev/null | tail -1)
echo "| motif index, $BIG values | $build | $(du -sb idx | awk -v n="$BIG" '{printf "%.1f bytes a window", $1 / n}') |"
batch=$(timed "$BIN/motif" match --index idx --query q100.npy --top 10 -q)
echo "| motif match --index, 100 queries, top 10 | $batch | |"
