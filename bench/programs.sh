#!/usr/bin/env bash
# Runs the motif programs side by side on motifgen data (random walks with a planted near-copy)
# and prints one table of times, motifs and peak memory, and one of the disk-aware tools' phases.
#
# usage: bench/programs.sh [quick|full] [WORKDIR]
#
#   quick    small sizes, a few seconds in all
#   full     A: varosub vs slidescan, 2e4 and 5e4 values, LENGTH 128, capacity 1e4
#            B: varosub alone, 1e6 and 1e7 values, LENGTH 128, capacity 1e5
#            C: varodb vs pagescan vs flatscan, 20,000 series of 256 in 20 pages (capacity 1000),
#               and varodb alone, 200,000 series of 256 in 100 pages (capacity 2000)
#   M        (both sets) motif on the data of A, B and C: "motif" is the search the planner picks
#            within the default budget (the fast search, summaries in memory), "motif-disk" the
#            same with --memory 1 (the fast search, summaries on disk); with ONLY=M the data is
#            still made, but only motif runs on it
#
# environment:
#   BIN      directory of the programs (default build/release, relative to the repository)
#   WORK     data and scratch directory (default /tmp/motif-bench; WORKDIR overrides it)
#   ONLY     groups to run, e.g. "A C" (default: all)
#   SKIP     run ids to leave out, e.g. "B.varosub.1e7"
#   LIMIT    seconds after which a run is stopped and marked as such (default: none for quick,
#            1500 for full); the report shows how far a stopped run got
#   KEEP=1   keep the data files of each group (default: delete them when the group is done)
#   SEED     reference seed of the disk-aware tools and motif (default 1)
#   THREADS  --threads of the disk-aware tools and motif (default 1; 0: every core)
#   FAST=1   run the disk-aware tools with --fast (motif runs its default search either way)
#
# Each run is under /usr/bin/time -v. A run is repeated 3 times and medians are shown when its
# first run took under a minute; longer runs are run once (column "runs"). Times are the program's
# own total ("own") and the elapsed time of /usr/bin/time ("wall"); ratios are to the disk-aware
# tool on the same data. Column "loads" is page loads, or for motif-disk the cell files' reads.
# Logs stay in WORK/runs/<id>/, results in WORK/results.tsv.
set -uo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
set_name="${1:-quick}"
WORK="${2:-${WORK:-/tmp/motif-bench}}"
BIN="${BIN:-build/release}"
[[ "$BIN" = /* ]] || BIN="$here/$BIN"
ONLY="${ONLY:-}"
SKIP="${SKIP:-}"
if [[ "${1:-quick}" == full ]]; then LIMIT="${LIMIT:-1500}"; else LIMIT="${LIMIT:-0}"; fi
KEEP="${KEEP:-0}"
SEED="${SEED:-1}"
THREADS="${THREADS:-1}"
FAST="${FAST:-0}"
REPS=3
LONG_RUN=60  # seconds: a first run at least this long is not repeated

case "$set_name" in
    quick | full) ;;
    *) echo "usage: $0 [quick|full] [WORKDIR]" >&2; exit 2 ;;
esac
for p in varosub slidescan varodb pagescan flatscan motifgen motif; do
    [[ -x "$BIN/$p" ]] || { echo "missing $BIN/$p (set BIN to the build directory)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "needs GNU time at /usr/bin/time" >&2; exit 2; }

mkdir -p "$WORK/data" "$WORK/runs" "$WORK/scratch"
results="$WORK/results.tsv"
: >"$results"
log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# Free bytes on the file system of WORK.
free_bytes() { df -B1 --output=avail "$WORK" | tail -1 | tr -d ' '; }

# Has room for NEED bytes plus a margin of 1 GiB?
has_room() { (($(free_bytes) > $1 + 1073741824)); }

want_group() { [[ -z "$ONLY" || " $ONLY " == *" $1 "* ]]; }
# Is the data of group $1 needed: for its own programs, or for motif (group M)?
wants() { want_group "$1" || want_group M; }
skipped() { [[ " $SKIP " == *" $1 "* ]]; }

# "h:mm:ss.xx" or "m:ss.xx" to seconds.
to_seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }' <<<"$1"; }

# Parses one run's stdout ($1) and time -v output ($2) into the fields of results.tsv after the
# id columns: status own wall rssKB dist loc1 loc2 loads dists, then the phase columns
# fpLoads fpDists fpTime fpDisk mgPasses mgLoads mgDists mgTime mgDisk
# srPasses srLoads srDists srTime srDisk srList (m:time:dists:disk,...) consistent.
parse_run() {
    local out="$1" tv="$2" rc="$3"
    local wall rss status
    wall=$(to_seconds "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tv")")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tv")
    status=ok
    if ((rc == 124)) && ((LIMIT > 0)); then status=stopped; elif ((rc != 0)); then status="exit$rc"; fi
    awk -v status="$status" -v wall="$wall" -v rss="${rss:-0}" -v OFS='\t' '
        /SORTING : FIRST PASS/ { ph = "fp" }
        /SORTING : MERGING PHASE/ { ph = "mg" }
        /SEARCHING PHASE/ { ph = "sr" }
        /FINISHED SEARCHING/ { ph = "end" }
        /^In [0-9]+ Pass :/ { m = $2 }
        /^Number of Page Loads : / { L[ph] += $NF; lastL = $NF }
        /^Number of Distance Computations : / { D[ph] += $NF; lastD = $NF }
        /^Time taken in the Pass [0-9]+ is / { T[ph] += $NF; P[ph]++; lastT = $NF }
        /^Time taken in disk loading [0-9.]+$/ {
            K[ph] += $NF
            if (ph == "sr") srList = srList (srList == "" ? "" : ",") m ":" lastT ":" lastD ":" $NF ":" lastL
        }
        /^Motif Distance : / { dist = $NF }
        /^Location 1 : / { l1 = $NF }
        /^Location 2 : / { l2 = $NF }
        /^Total Page Loads / { TL = $NF }
        /^Total Distance Computations / { TD = $NF }
        /^Execution time was / { own = $NF }
        /^Execution Time : / { own = $NF }
        /^bsf / { dist = $2; l1 = $3; l2 = $4 }
        /^Motif is the pair/ { l1 = $6; l2 = $8; dist = $NF }
        # motif: the first motif of its table, its total time, distances and page loads (classic)
        # or cell reads (summaries on disk).
        /^motif [0-9.]+: / { mo = 1 }
        mo && /^Time [0-9.]+ s: / { own = $2 }
        mo && $1 == "1" && NF == 5 && $3 ~ /^[0-9]+$/ && $4 ~ /^[0-9]+$/ { dist = $2; l1 = $3; l2 = $4 }
        mo && / distances computed$/ { MD = $(NF - 2) }
        mo && / page loads, / { for (i = 2; i <= NF; i++) if ($i ~ /^loads,?$/ && $(i - 1) == "page") ML = $(i - 2) }
        mo && / cell reads, / { for (i = 2; i <= NF; i++) if ($i ~ /^reads,?$/ && $(i - 1) == "cell") ML = $(i - 2) }
        END {
            if (own == "" && status == "ok") status = "noreport"
            consistent = "-"
            if (TD != "") consistent = (TD == D["fp"] + D["mg"] + D["sr"] && TL == L["fp"] + L["mg"] + L["sr"]) ? "yes" : "NO"
            if (TL == "" && ML != "") TL = ML
            if (TD == "" && MD != "") TD = MD
            print status, (own == "" ? "-" : own), wall, rss, (dist == "" ? "-" : dist), \
                (l1 == "" ? "-" : l1), (l2 == "" ? "-" : l2), (TL == "" ? "-" : TL), (TD == "" ? "-" : TD), \
                L["fp"] + 0, D["fp"] + 0, T["fp"] + 0, K["fp"] + 0, \
                P["mg"] + 0, L["mg"] + 0, D["mg"] + 0, T["mg"] + 0, K["mg"] + 0, \
                P["sr"] + 0, L["sr"] + 0, D["sr"] + 0, T["sr"] + 0, K["sr"] + 0, \
                (srList == "" ? "-" : srList), consistent
        }' "$out"
}

# run ID GROUP DATA PROG ARGS...: runs PROG (the disk-aware ones and motif with their own scratch
# directory, the fixed seed and THREADS) once, and twice more if the first run was short; appends
# to results.tsv. PROG may be NAME=PROGRAM: PROGRAM runs, shown as NAME.
run() {
    local id="$1" group="$2" data="$3" prog="$4"
    shift 4
    local name="$prog"
    [[ "$prog" == *=* ]] && { name="${prog%%=*}"; prog="${prog#*=}"; }
    if skipped "$id"; then
        printf '%s\t%s\t%s\t%s\t0\tskipped\n' "$id" "$group" "$data" "$name" >>"$results"
        return
    fi
    local dir="$WORK/runs/$id" scratch="$WORK/scratch/$id" rep rc secs
    mkdir -p "$dir"
    local -a cmd=("$BIN/$prog")
    [[ "$prog" == varo* ]] && cmd+=(--temp "$scratch" --seed "$SEED" --threads "$THREADS")
    [[ "$prog" == varo* ]] && ((FAST)) && cmd+=(--fast)
    cmd+=("$@")
    # motif takes its options after the subcommand and its input.
    [[ "$prog" == motif ]] && cmd+=(--temp "$scratch" --seed "$SEED" --threads "$THREADS")
    ((LIMIT > 0)) && cmd=(timeout "$LIMIT" "${cmd[@]}")
    printf '%s\n' "${cmd[*]}" >"$dir/command"
    for ((rep = 1; rep <= REPS; rep++)); do
        rm -rf "$scratch"
        log "$id run $rep: ${cmd[*]}"
        # Line-buffered output, with a copy whose lines carry the time they appeared, so that a
        # long run can be followed and a stopped one extrapolated.
        /usr/bin/time -v -o "$dir/time.$rep" stdbuf -oL "${cmd[@]}" 2>"$dir/err.$rep" |
            tee "$dir/out.$rep" | stamp >"$dir/stamped.$rep"
        rc=${PIPESTATUS[0]}
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$group" "$data" "$name" "$rep" \
            "$(parse_run "$dir/out.$rep" "$dir/time.$rep" "$rc")" >>"$results"
        rm -rf "$scratch"
        secs=$(to_seconds "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.$rep")")
        log "$id run $rep: exit $rc, ${secs}s"
        ((rc == 0)) || break
        awk -v s="$secs" -v l="$LONG_RUN" 'BEGIN { exit !(s >= l) }' && break
    done
}

# Prefixes each line with the seconds since the start of the run.
stamp() {
    local t0=${EPOCHREALTIME/./} t line
    while IFS= read -r line; do
        t=$(((${EPOCHREALTIME/./} - t0) / 100000))
        printf '%d.%d\t%s\n' $((t / 10)) $((t % 10)) "$line"
    done
}

# Bytes of scratch space varosub needs for N values and LENGTH, and varodb for COUNT series:
# the page files (objects of doubles plus descriptors) twice over, since a merging pass writes
# its output beside the pages it replaces.
sub_pages_bytes() { echo $((2 * ($1 - $2 + 1) * ($2 * 8 + 8))); }
db_pages_bytes() { echo $((2 * $1 * ($2 * 8 + 8))); }

gen() { log "motifgen $*"; "$BIN/motifgen" "$@" >/dev/null 2>&1 || { log "motifgen $* failed"; exit 1; }; }

# series_case ID GROUP N LENGTH CAPACITY BRUTE(0|1): a walk of N values with the window at N/10
# planted, with noise, at 7N/10; varosub on it, and slidescan too when BRUTE is 1 (when GROUP is
# wanted), and motif (when M is).
series_case() {
    local id="$1" group="$2" n="$3" len="$4" cap="$5" brute="$6"
    local file="$WORK/data/$id.txt" data
    data="$(num "$n") values"
    local need=$(($(sub_pages_bytes "$n" "$len") + n * 24))
    if ! has_room "$need"; then
        log "$id: not enough space in $WORK (needs about $((need >> 20)) MiB), skipped"
        printf '%s\t%s\t%s\t%s\t0\tnospace\n' "$id.varosub" "$group" "$data" varosub >>"$results"
        return
    fi
    gen series "$file" "$n" --window "$len" --plant "$((n / 10)):$((n * 7 / 10))" --noise 0.05 --seed 7
    if want_group "$group"; then
        run "$id.varosub" "$group" "$data" varosub "$file" "$n" "$len" "$cap"
        ((brute)) && run "$id.slidescan" "$group" "$data" slidescan "$file" "$n" "$len"
    fi
    motif_runs "$id" "$data" series "$file" -L "$len"
    ((KEEP)) || rm -f "$file"
}

# db_case ID GROUP PAGES PERPAGE LENGTH BRUTE(0|1): PAGES*PERPAGE walks of LENGTH values with
# series 3 planted, with noise, at 85% of the count; varodb on the pages, and when BRUTE is 1
# pagescan on the same pages and flatscan on the same series in one file (when GROUP is wanted);
# motif db on the pages (when M is).
db_case() {
    local id="$1" group="$2" pages="$3" per="$4" len="$5" brute="$6"
    local count=$((pages * per)) prefix="$WORK/data/$id.p" flat="$WORK/data/$id.txt" data
    data="$(num "$count")x$len/${pages}p"
    local text=$((count * len * 22))
    local need=$(($(db_pages_bytes "$count" "$len") + text * (brute + 1)))
    if ! has_room "$need"; then
        log "$id: not enough space in $WORK (needs about $((need >> 20)) MiB), skipped"
        printf '%s\t%s\t%s\t%s\t0\tnospace\n' "$id.varodb" "$group" "$data" varodb >>"$results"
        return
    fi
    local plant=(--plant "3:$((count * 85 / 100))" --noise 0.01 --seed 11)
    gen pages "$prefix" "$pages" "$per" "$len" "${plant[@]}"
    want_group "$group" && run "$id.varodb" "$group" "$data" varodb "$prefix" "$pages" "$len" "$per"
    if ((brute)) && want_group "$group"; then
        gen db "$flat" "$count" "$len" "${plant[@]}"
        # flatscan must see the very series the page files hold.
        local i files=()
        for ((i = 1; i <= pages; i++)); do files+=("$prefix$i.txt"); done
        if cat "${files[@]}" | cmp -s - "$flat"; then
            log "$id: db file equals the concatenated pages"
        else
            log "$id: WARNING db file differs from the concatenated pages"
            echo "$id: db file differs from the concatenated pages" >>"$WORK/warnings"
        fi
        run "$id.pagescan" "$group" "$data" pagescan "$prefix" "$pages" "$len" "$per"
        run "$id.flatscan" "$group" "$data" flatscan "$flat" "$count" "$len"
    fi
    motif_runs "$id" "$data" db --pages "$prefix" "$pages" -L "$len"
    ((KEEP)) || rm -f "$prefix"*.txt "$flat"
}

# motif_runs ID DATA ARGS...: when group M is wanted, motif ARGS with the search the planner picks
# and again with --memory 1, which keeps the fast search's summaries on disk.
motif_runs() {
    local id="$1" data="$2"
    shift 2
    want_group M || return 0
    run "$id.motif" M "$data" motif "$@"
    run "$id.motif-disk" M "$data" motif-disk=motif "$@" --memory 1
}

# 20000 -> 2e4, 50000 -> 5e4, 200000 -> 2e5, 1234 -> 1234.
num() { awk -v n="$1" 'BEGIN { e = 0; m = n; while (m >= 10 && m % 10 == 0) { m /= 10; e++ }
                              if (e >= 3) printf "%de%d", m, e; else printf "%d", n }'; }

rm -f "$WORK/warnings"
log "set $set_name, programs in $BIN, threads $THREADS$( ((FAST)) && echo ", --fast"), data in $WORK, $(free_bytes | awk '{ printf "%.1f GiB", $1 / 2^30 }') free"
if [[ "$set_name" == quick ]]; then
    wants A && { series_case A.3e3 A 3000 64 1000 1; series_case A.6e3 A 6000 64 1000 1; }
    wants B && { series_case B.2e4 B 20000 64 2000 0; series_case B.1e5 B 100000 64 2000 0; }
    wants C && { db_case C.2e3 C 4 500 64 1; db_case C.8e3 C 8 1000 64 0; }
else
    wants A && { series_case A.2e4 A 20000 128 10000 1; series_case A.5e4 A 50000 128 10000 1; }
    wants B && { series_case B.1e6 B 1000000 128 100000 0; series_case B.1e7 B 10000000 128 100000 0; }
    wants C && { db_case C.2e4 C 20 1000 256 1; db_case C.2e5 C 100 2000 256 0; }
fi

# ---- report ---------------------------------------------------------------------------------
report() {
    awk -F'\t' -v OFS='\t' '
    function median(s,   a, n, i, j, t) {
        n = split(s, a, " ")
        for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function fmt(x) { return x == "-" ? "-" : sprintf("%.3f", x) }
    function ratio(x, y) { return (x == "-" || y == "-" || y + 0 == 0) ? "-" : sprintf("%.2f", x / y) }
    function pct(x, y) { return y + 0 == 0 ? "-" : sprintf("%.0f%%", 100 * x / y) }
    {
        id = $1
        if (!(id in seen)) { seen[id] = 1; order[++nid] = id; grp[id] = $2; data[id] = $3; prog[id] = $4 }
        if ($6 != "ok") { if (!(id in status)) { status[id] = $6; wall1[id] = $8; rss1[id] = $9 }; next }
        runs[id]++
        own[id] = own[id] " " $7; wall[id] = wall[id] " " $8; rss[id] = rss[id] " " $9
        if (runs[id] == 1) {
            dist[id] = $10; l1[id] = $11; l2[id] = $12; loads[id] = $13; dists[id] = $14
            own1[id] = $7
            for (k = 15; k <= 29; k++) ph[id, k] = $k
            cons[id] = $30
        } else if ($10 != dist[id] || $14 != dists[id]) vary[id] = 1
        if (prog[id] ~ /^varo/) disk[data[id]] = id
    }
    END {
        printf "%-5s %-10s %-16s %4s %10s %10s %8s %8s %10s %9s %9s %14s %7s %9s  %s\n", \
            "set", "program", "data", "runs", "own s", "wall s", "x own", "x wall", "distance", \
            "loc 1", "loc 2", "distances", "loads", "peak MB", "note"
        for (i = 1; i <= nid; i++) {
            id = order[i]
            note = ""
            if (!(id in runs)) {
                printf "%-5s %-10s %-16s %4s %10s %10s %8s %8s %10s %9s %9s %14s %7s %9s  %s\n", \
                    grp[id], prog[id], data[id], 0, "-", (wall1[id] == "" ? "-" : wall1[id]), "-", "-", "-", "-", \
                    "-", "-", "-", (rss1[id] == "" ? "-" : sprintf("%.1f", rss1[id] / 1024)), status[id]
                continue
            }
            o = median(own[id]); w = median(wall[id]); m = median(rss[id])
            if (id in status) note = status[id] " "
            ref = disk[data[id]]
            xo = "-"; xw = "-"
            if (ref != "" && ref in runs) { xo = ratio(o, median(own[ref])); xw = ratio(w, median(wall[ref])) }
            # Agreement with the disk-aware tool on the same data (locations as an unordered pair).
            if (ref != "" && ref != id && ref in runs) {
                same = dist[id] == dist[ref]
                pair = (l1[id] == l1[ref] && l2[id] == l2[ref]) || (l1[id] == l2[ref] && l2[id] == l1[ref])
                note = note (same ? (pair ? "agrees" : "same distance, OTHER PAIR") : "DISTANCE DIFFERS from " prog[ref])
            }
            if (id in vary) note = note " results vary between runs"
            if (cons[id] == "NO") note = note " totals != sum of phases"
            printf "%-5s %-10s %-16s %4d %10s %10s %8s %8s %10s %9s %9s %14s %7s %9.1f  %s\n", \
                grp[id], prog[id], data[id], runs[id], fmt(o), fmt(w), xo, xw, dist[id], l1[id], l2[id], \
                dists[id], loads[id], m / 1024, note
        }
        print ""
        print "Disk-aware tools by phase, first run (s: pass times of the phase; disk: share of them spent"
        print "loading pages; other: own total minus the phases, i.e. set-up, references, report):"
        printf "%-5s %-8s %-16s | %-34s | %-40s | %-40s | %6s %6s\n", "set", "program", "data", \
            "first pass: dists loads s disk", "merging: passes dists loads s disk", \
            "searching: passes dists loads s disk", "other", "disk"
        for (i = 1; i <= nid; i++) {
            id = order[i]
            if (prog[id] !~ /^varo/ || !(id in runs)) continue
            o = median(own[id])
            fpd = ph[id, 16]; fpl = ph[id, 15]; fpt = ph[id, 17]; fpk = ph[id, 18]
            mgn = ph[id, 19]; mgl = ph[id, 20]; mgd = ph[id, 21]; mgt = ph[id, 22]; mgk = ph[id, 23]
            srn = ph[id, 24]; srl = ph[id, 25]; srd = ph[id, 26]; srt = ph[id, 27]; srk = ph[id, 28]
            tot = fpt + mgt + srt; dk = fpk + mgk + srk
            printf "%-5s %-8s %-16s | %12d %5d %8.2f %5s | %2d %12d %5d %8.2f %5s | %2d %13d %5d %8.2f %5s | %6.2f %6s\n", \
                grp[id], prog[id], data[id], fpd, fpl, fpt, pct(fpk, fpt), \
                mgn, mgd, mgl, mgt, pct(mgk, mgt), srn, srd, srl, srt, pct(srk, srt), \
                own1[id] - tot, pct(dk, tot)
        }
        print ""
        print "Searching passes (m: time s, distances, page loads, disk s), first run:"
        for (i = 1; i <= nid; i++) {
            id = order[i]
            if (prog[id] !~ /^varo/ || !(id in runs) || ph[id, 29] == "-") continue
            n = split(ph[id, 29], p, ",")
            line = ""
            for (j = 1; j <= n; j++) {
                split(p[j], q, ":")
                line = line sprintf("  m=%s: %.2fs %d dists %d loads %.2fs disk\n", q[1], q[2], q[3], q[5], q[4])
            }
            printf "%s %s %s\n%s", grp[id], prog[id], data[id], line
        }
    }
    ' "$results"
}

report | sed 's/[[:space:]]*$//' | tee "$WORK/report.txt"
# How far each stopped run got: its last lines, with the seconds since its start.
for dir in "$WORK"/runs/*/; do
    id=$(basename "$dir")
    awk -F'\t' -v id="$id" '$1 == id && $5 == 1 && $6 == "stopped" { f = 1 } END { exit !f }' "$results" || continue
    echo
    echo "$id stopped after ${LIMIT}s; its last lines (seconds since start):"
    grep -v $'\t *$' "$dir/stamped.1" | tail -4
done | tee -a "$WORK/report.txt"
if [[ -s "$WORK/warnings" ]]; then
    echo
    cat "$WORK/warnings"
fi
