#!/usr/bin/env bash
# Runs data known to push one plan far behind the others through every plan that answers the
# same question, and prints one Markdown row a run: the case, the plan, the median wall time of
# RUNS runs and its ratio to the fastest plan of that case. Every plan's answer is the same; a
# ratio far above 1 is a speed cliff.
#
# usage: bench/cliffs.sh [WORKDIR]
#
# The cases: white noise (5,000 values, LENGTH 64) with one process and with 2 to 4 (mpirun, when
# mpirun is installed); a 10^5-value walk with 40 spikes of 1e8 (LENGTH 128) for the profile and
# discords, beside the same walk with the spikes set to 0; white noise at LENGTH 1024 (5,000 and
# 20,000 values) on the default budget and on one byte; a sine of period 50 with noise of 1e-6
# (10^5 values, LENGTH 100), one motif and the top 3.
#
# environment: BIN (default build/release), THREADS (default 0: every core), RUNS (default 3),
# PYTHON (default /usr/bin/python3, with numpy: it writes the .npy inputs), LIMIT (seconds a
# run may take before it counts as "> LIMIT s", default 300).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${1:-/tmp/motif-cliffs}"
BIN="${BIN:-build/release}"
[[ "$BIN" = /* ]] || BIN="$here/$BIN"
THREADS="${THREADS:-0}"
RUNS="${RUNS:-3}"
PYTHON="${PYTHON:-/usr/bin/python3}"
LIMIT="${LIMIT:-300}"
[[ -x "$BIN/motif" ]] || { echo "missing $BIN/motif (set BIN to the build directory)" >&2; exit 2; }
mkdir -p "$WORK"
cd "$WORK"

"$PYTHON" - <<'EOF'
import os
import numpy as np
r = np.random.default_rng(1)
def save(name, x):
    if not os.path.exists(name + ".npy"):
        np.save(name + ".npy", x)
save("noise5k", r.standard_normal(5000))
save("noise100", r.standard_normal(100))
save("noise5k_b", r.standard_normal(5000))
save("noise20k", r.standard_normal(20000))
walk = np.cumsum(r.standard_normal(100000))
spikes = r.choice(walk.size, 40, replace=False)
w = walk.copy(); w[spikes] = 1e8; save("spikes", w)
w = walk.copy(); w[spikes] = 0; save("nospikes", w)
t = np.arange(100000)
save("sine", np.sin(2 * np.pi * t / 50) + 1e-6 * r.standard_normal(t.size))
EOF

mpirun=""
if command -v mpirun >/dev/null; then
    mpirun="mpirun --oversubscribe"
    [[ "$(id -u)" == 0 ]] && mpirun="$mpirun --allow-run-as-root"
fi

# The median time of RUNS runs of a command, or "> LIMIT" when one of them takes longer.
median() {
    local times=()
    for ((k = 0; k < RUNS; ++k)); do
        local start end
        start=$(date +%s.%N)
        if ! timeout "$LIMIT" "$@" >out.txt 2>err.txt; then
            [[ $? == 124 ]] && { echo "> $LIMIT"; return; }
            echo "failed: $*" >&2
            cat err.txt >&2
            exit 1
        fi
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}'
}

# case NAME then plan LABEL COMMAND... lines; done prints the case's rows.
labels=() times=() name=""
begin() { name="$1"; labels=(); times=(); }
plan() {
    local label="$1"
    shift
    labels+=("$label")
    times+=("$(median "$@")")
}
finish() {
    local best=""
    for t in "${times[@]}"; do
        [[ "$t" == ">"* ]] && continue
        if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
    done
    for k in "${!labels[@]}"; do
        local t="${times[$k]}" ratio="-"
        [[ "$t" != ">"* && -n "$best" ]] && ratio=$(echo "scale=1; $t / $best" | bc)
        printf '| %s | %s | %s s | %sx |\n' "$name" "${labels[$k]}" "$t" "$ratio"
    done
}

m=("$BIN/motif" series)
o=(--threads "$THREADS" --seed 1 -q)
echo "| case | plan | median time | against the fastest |"
echo "|---|---|---|---|"

begin "noise 5,000, L 64, top 3"
plan "one process" "${m[@]}" noise5k.npy -L 64 --top 3 --threads 1 --seed 1 -q
plan "one process, --memory 1" "${m[@]}" noise5k.npy -L 64 --top 3 --memory 1 --threads 1 --seed 1 -q
if [[ -n "$mpirun" ]]; then
    for np in 2 3 4; do
        plan "mpirun -np $np" $mpirun -np $np "${m[@]}" noise5k.npy -L 64 --top 3 --threads 1 --seed 1 -q
    done
    # What launching the processes and joining them costs, whatever the search.
    plan "mpirun -np 2, 100 values (start-up alone)" $mpirun -np 2 "${m[@]}" noise100.npy -L 64 --threads 1 --seed 1 -q
fi
finish
begin "noise 5,000, L 64, profile and 3 discords"
plan "one process" "${m[@]}" noise5k.npy -L 64 --profile P --discords 3 --threads 1 --seed 1 -q
[[ -n "$mpirun" ]] && plan "mpirun -np 2" $mpirun -np 2 "${m[@]}" noise5k.npy -L 64 --profile P --discords 3 --threads 1 --seed 1 -q
finish
begin "noise 5,000, L 64, join"
plan "one process" "${m[@]}" noise5k.npy --join noise5k_b.npy -L 64 --threads 1 --seed 1 -q
[[ -n "$mpirun" ]] && plan "mpirun -np 2" $mpirun -np 2 "${m[@]}" noise5k.npy --join noise5k_b.npy -L 64 --threads 1 --seed 1 -q
finish

for what in "--profile P" "--discords 10"; do
    begin "walk 10^5, L 128, $what"
    plan "spikes set to 0" "${m[@]}" nospikes.npy -L 128 $what "${o[@]}"
    plan "40 spikes of 1e8" "${m[@]}" spikes.npy -L 128 $what "${o[@]}"
    finish
done

for n in 5k 20k; do
    begin "noise $n, L 1024"
    plan "default budget" "${m[@]}" noise$n.npy -L 1024 "${o[@]}"
    plan "--memory 1" "${m[@]}" noise$n.npy -L 1024 --memory 1 "${o[@]}"
    finish
done

for top in 1 3; do
    begin "sine with noise of 1e-6, 10^5, L 100, top $top"
    plan "fast" "${m[@]}" sine.npy -L 100 --top $top "${o[@]}"
    plan "fast, --memory 1" "${m[@]}" sine.npy -L 100 --top $top --memory 1 "${o[@]}"
    plan "classic" "${m[@]}" sine.npy -L 100 --top $top --search classic "${o[@]}"
    finish
done
rm -f out.txt err.txt P_distance.npy P_index.npy
