#!/usr/bin/env bash
# Builds the suite, makes a random walk of 100,000 values with a near-copy of the window at
# 10,000 planted at 70,000, and finds its motif of length 128 with varosub (pages of 10,000), then
# its three best motifs with motif.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target varosub motifgen motif
mkdir -p sample
build/release/motifgen series sample/series.txt 100000 --window 128 --plant 10000:70000 \
    --noise 0.05 --seed 42
build/release/varosub --temp sample/temp --seed 1 sample/series.txt 100000 128 10000
build/release/motif series sample/series.txt -L 128 --top 3 --threads 0
echo "Planted: the window at 10000 copied, with noise of 0.05, to 70000."
