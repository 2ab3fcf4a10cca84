#!/usr/bin/env bash
# Fuzzes the input readers and the cell table of the search on disk. Builds the libFuzzer
# targets of tests/fuzz with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build/fuzz, then runs each target for SECONDS (default 60) on its working corpus
# build/fuzz/run/TARGET/corpus (the seed corpus tests/fuzz/corpus/TARGET copied in; what the
# fuzzer adds stays there for the next run).
# An input that crashes a target, trips a sanitizer or breaks one of its checks is saved as
# build/fuzz/run/TARGET/crash-* (or leak-*, timeout-*, oom-*) and the script exits with 1.
#   bash tools/fuzz.sh [SECONDS | --seconds SECONDS] [TARGET...]
# targets: the names of tests/fuzz/*_fuzz.cpp (all of them when none is named). CI runs every
# target for a few seconds, so that a change that breaks their build or their checks fails it.
# Needs clang, its runtime libraries (libFuzzer, the sanitizers) and its OpenMP: installed when
# run as root, otherwise the line that installs them is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
if [ $# -gt 1 ] && [ "$1" = "--seconds" ]; then
    shift
    if [[ ! "$1" =~ ^[0-9]+$ ]]; then
        echo "--seconds needs a whole number, not '$1'" >&2
        exit 2
    fi
fi
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
all=()
for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    all+=("$n")
done
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
    if [[ ! " ${all[*]} " =~ " $t " ]]; then
        echo "Unknown target '$t'; the targets are: ${all[*]}" >&2
        exit 2
    fi
done

bash tools/deps.sh --fuzz

# Every library is instrumented for coverage and the sanitizers; the targets link libFuzzer.
# Asserts and the internal checks stay on. Only what the targets need is built.
flags="-O1 -g -fno-omit-frame-pointer -DMOTIF_CHECKS"
flags+=" -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fsanitize-coverage-ignorelist=$PWD/tests/fuzz/coverage_ignore.txt"
# At -O1 under the sanitizers clang does not vectorise the loops marked "omp simd", and says so.
flags+=" -Wno-pass-failed"
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DMOTIF_FUZZ=ON -DMOTIF_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_MPI=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON >/dev/null
cmake --build build/fuzz -j8 --target "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=()
for t in "${targets[@]}"; do
    run=build/fuzz/run/$t
    mkdir -p "$run/corpus" "$run/tmp"
    cp tests/fuzz/corpus/"$t"/* "$run/corpus/"
    dict=()
    [ -f tests/fuzz/"$t".dict ] && dict=(-dict=tests/fuzz/"$t".dict)
    echo "== $t: $seconds s" >&2
    # The target's scratch files go to its own directory, emptied after the run.
    if ! TMPDIR="$PWD/$run/tmp" build/fuzz/tests/fuzz/fuzz_"$t" "$run/corpus" "${dict[@]}" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$run/" 2>"$run/log"; then
        failed+=("$t")
        tail -n 60 "$run/log" >&2
    else
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$run/log" >&2 || true
    fi
    rm -rf "${run:?}/tmp"/*
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Findings in: ${failed[*]} (inputs in build/fuzz/run/TARGET/)" >&2
    exit 1
fi
echo "No findings in: ${targets[*]}" >&2
