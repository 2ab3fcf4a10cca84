#!/usr/bin/env bash
# Runs the fast search through the planner on random walks of standard normal steps and on white
# noise, with budgets that put its summaries in memory or on disk, and prints one Markdown row a
# run: the data, the command, the median time of RUNS runs and the peak memory of the process.
#
# usage: bench/plans.sh [quick|full] [WORKDIR]
#
#   quick    10^5-value walk, 10^4 series of 256, 2·10^4 values of noise: seconds in all
#   full     10^6 and 10^7-value walks, 10^5 series of 256, 2·10^5 values of noise; with
#            PAGES=1 also 10^6 series of 1024 in 20 text pages of 50,000 (19 GB of text; about
#            half an hour to make)
#
# environment: BIN (default build/release), THREADS (default 0: every core), RUNS (default 3),
# PYTHON (default /usr/bin/python3, with numpy: it writes the .npy inputs), PAGES=1.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
set_name="${1:-quick}"
WORK="${2:-/tmp/motif-plans}"
BIN="${BIN:-build/release}"
[[ "$BIN" = /* ]] || BIN="$here/$BIN"
THREADS="${THREADS:-0}"
RUNS="${RUNS:-3}"
PYTHON="${PYTHON:-/usr/bin/python3}"
PAGES="${PAGES:-0}"
case "$set_name" in
    quick | full) ;;
    *) echo "usage: $0 [quick|full] [WORKDIR]" >&2; exit 2 ;;
esac
for p in motif varodb motifgen; do
    [[ -x "$BIN/$p" ]] || { echo "missing $BIN/$p (set BIN to the build directory)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "needs GNU time at /usr/bin/time" >&2; exit 2; }
mkdir -p "$WORK"
cd "$WORK"

# data NAME KIND SIZE [COLUMNS]: NAME.npy, a walk (KIND walk) or white noise (noise), SIZE values
# or SIZE rows of COLUMNS; made once.
data() {
    [[ -f "$1.npy" ]] && return
    "$PYTHON" - "$@" <<'EOF'
import sys
import numpy as np
name, kind, size = sys.argv[1], sys.argv[2], int(float(sys.argv[3]))
shape = (size, int(sys.argv[4])) if len(sys.argv) > 4 else (size,)
x = np.random.default_rng(1).standard_normal(shape)
if kind == "walk":
    x = np.cumsum(x, axis=-1)
np.save(name + ".npy", x)
EOF
}

# run LABEL COMMAND...: the median wall time of RUNS runs and the largest peak memory.
run() {
    local label="$1" times=() peak=0
    shift
    for ((k = 0; k < RUNS; ++k)); do
        /usr/bin/time -f "%e %M" -o time.txt "$@" >out.txt 2>err.txt ||
            { echo "failed: $*" >&2; cat err.txt >&2; exit 1; }
        local t mem
        read -r t mem <time.txt
        times+=("$t")
        ((mem > peak)) && peak=$mem
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    printf '| %s | `%s` | %s s, %s MB |\n' "$label" "${*#"$BIN"/}" "$median" "$((peak / 1024))"
}

if [[ "$set_name" == quick ]]; then
    walk=1e5 rows=10000 noise=2e4 big=""
else
    walk=1e6 rows=100000 noise=2e5 big=1e7
fi
data walk walk "$walk"
data db walk "$rows" 256
data noise noise "$noise"
[[ -n "$big" ]] && data walkbig walk "$big"
opts=(--threads "$THREADS" --seed 1 -q)

echo "| data | run | time, peak memory |"
echo "|---|---|---|"
for budget in 8M 64M 1G; do
    run "walk of $walk values" "$BIN/motif" series walk.npy -L 256 --memory "$budget" "${opts[@]}"
done
[[ -n "$big" ]] && run "walk of $big values" "$BIN/motif" series walkbig.npy -L 256 "${opts[@]}"
for budget in 8M 64M 1G; do
    run "$rows series of 256" "$BIN/motif" db db.npy --memory "$budget" "${opts[@]}"
done
run "white noise, $noise values" "$BIN/motif" series noise.npy -L 128 --memory 1 "${opts[@]}"
run "white noise, $noise values" "$BIN/motif" series noise.npy -L 128 "${opts[@]}"
if [[ "$PAGES" == 1 ]]; then
    [[ -f db_20.txt ]] || "$BIN/motifgen" pages db_ 20 50000 1024 >/dev/null
    mkdir -p scratch
    run "10^6 series of 1024 in 20 text pages" "$BIN/varodb" --threads "$THREADS" --fast \
        --memory 2G --temp scratch --seed 1 db_ 20 1024 50000
fi
rm -f out.txt err.txt time.txt
