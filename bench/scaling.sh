#!/usr/bin/env bash
# Times varosub on one series at several thread counts, classic and with --fast, and prints one
# line per run: threads, search, median wall time of REPS runs, speed-up against the first line
# of the same search, peak memory, distance computations and the motif.
#
# usage: bench/scaling.sh SERIES NVALUES LENGTH CAPACITY
#
# environment:
#   BIN      directory of the programs (default build/release, relative to the repository)
#   THREADS  thread counts (default "1 2 4 8 15")
#   SEARCH   searches to run (default "classic fast")
#   REPS     runs per line, the median is shown (default 3; 1 for runs over a minute)
#   WORK     scratch directory (default /tmp/motif-scaling)
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
BIN="${BIN:-build/release}"
[[ "$BIN" = /* ]] || BIN="$here/$BIN"
THREADS="${THREADS:-1 2 4 8 15}"
SEARCH="${SEARCH:-classic fast}"
REPS="${REPS:-3}"
WORK="${WORK:-/tmp/motif-scaling}"
[[ $# -eq 4 ]] || { sed -n '2,13p' "$0" >&2; exit 2; }
series="$1" n="$2" len="$3" cap="$4"
mkdir -p "$WORK"
printf '%-8s %-7s %10s %8s %9s %14s %s\n' threads search "median s" speedup "peak MB" distances motif
for search in $SEARCH; do
    base=""
    for t in $THREADS; do
        times=() rss=0 dists="" motif=""
        for ((r = 1; r <= REPS; r++)); do
            rm -rf "$WORK/t"
            flags=(--temp "$WORK/t" --seed 1 --threads "$t")
            [[ $search == fast ]] && flags+=(--fast)
            /usr/bin/time -f '%e %M' -o "$WORK/time" "$BIN/varosub" "${flags[@]}" "$series" "$n" \
                "$len" "$cap" >"$WORK/out" 2>/dev/null
            read -r secs kb <"$WORK/time"
            times+=("$secs")
            ((kb > rss)) && rss=$kb
            dists=$(awk '/^Total Distance Computations/ { print $4 }' "$WORK/out")
            motif=$(awk '/^Motif Distance/ { d = $4 } /^Location 1/ { a = $4 } /^Location 2/ {
                b = $4 } END { printf "%s %s %s", d, a, b }' "$WORK/out")
            # A run over a minute is not repeated.
            awk -v s="$secs" 'BEGIN { exit !(s > 60) }' && break
        done
        med=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
        [[ -z $base ]] && base=$med
        printf '%-8s %-7s %10.2f %8.2f %9.1f %14s %s\n' "$t" "$search" "$med" \
            "$(awk -v a="$base" -v b="$med" 'BEGIN { print a / b }')" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" \
            "$dists" "$motif"
    done
done
rm -rf "$WORK/t"
