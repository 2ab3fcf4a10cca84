/*
 * Times the library's kernels one by one: the two diagonal searches, the distance, the bound
 * tests, the page checksum and the reading of numbers from text. Each benchmark builds its input
 * before its timed loop, from fixed seeds, so runs on different builds work on the same data.
 * Throughput is reported per item, and an item is whatever the kernel repeats: a pair update, a
 * value or a pair of rows. The two text readers share one temporary file, written when the first
 * of them asks for it.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "motif/bounds.h"
#include "motif/diagonal_search.h"
#include "motif/distance.h"
#include "motif/fast_search.h"
#include "motif/number_reader.h"
#include "motif/page_files.h"
#include "motif/random_walk.h"

namespace {

std::vector<double> walk(int64_t n, uint64_t seed) {
    return motif::randomWalk(n, seed);
}

// The diagonal brute force of --fast on white noise, one thread: pair updates per second for
// each instruction set (0 SSE2, 1 AVX2, 2 AVX-512).
void BM_DiagonalSearch(benchmark::State& state) {
    const motif::Isa isa = state.range(0) == 0   ? motif::Isa::kSse2
                           : state.range(0) == 1 ? motif::Isa::kAvx2
                                                 : motif::Isa::kAvx512;
    // The check comes before any kernel runs, since executing instructions the processor lacks
    // would end the whole process; this way only the one case is skipped.
    if (!motif::isaSupported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    const int L = 256;
    const int64_t n = 20000, windows = n - L + 1;
    // One value more than n, because the noise is the steps of the walk: the last, x[n - 1], needs
    // w[n].
    const std::vector<double> w = walk(n + 1, 4);
    std::vector<double> x(n);
    for (int64_t k = 0; k < n; ++k)
        x[k] = w[k + 1] - w[k];
    std::vector<motif::WindowStats> stats(windows);
    std::vector<char> isObject(windows);
    for (int64_t k = 0; k < windows; ++k)
        isObject[k] = motif::windowStats(x.data() + k, L, stats[k]);
    int64_t updates = 0;
    for (auto _ : state) {
        // Collector and statistics are made anew in each iteration, so nothing found in one
        // carries over into the next.
        motif::Collector collector;
        motif::FastStats st;
        motif::diagonalSearch(x.data(), windows, L, {L, 0}, isObject, stats, collector, 1, st,
                              motif::Team::solo(), isa);
        // Summed over the iterations, so the total goes to SetItemsProcessed without a factor for
        // their number.
        updates += st.updates;
    }
    state.SetItemsProcessed(updates);
}
BENCHMARK(BM_DiagonalSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The profile of the same noise and of a walk (every window's nearest neighbour), one thread:
// pair updates per second, AVX2.
void BM_DiagonalProfile(benchmark::State& state) {
    const int L = 256;
    const int64_t n = 20000, windows = n - L + 1;
    const std::vector<double> w = walk(n + 1, 4);
    std::vector<double> x(n);
    // Argument 0 takes the steps of the walk (noise), any other the walk itself, which leaves the
    // extra last value of w unused.
    for (int64_t k = 0; k < n; ++k)
        x[k] = state.range(0) == 0 ? w[k + 1] - w[k] : w[k];
    std::vector<motif::WindowStats> stats(windows);
    std::vector<char> isObject(windows);
    for (int64_t k = 0; k < windows; ++k)
        isObject[k] = motif::windowStats(x.data() + k, L, stats[k]);
    // One slot per window, 20000 - 256 + 1 = 19745 of them, allocated once so that the timing
    // leaves the allocation out.
    std::vector<double> d(windows);
    std::vector<int64_t> idx(windows);
    int64_t updates = 0, dists = 0;
    for (auto _ : state) {
        motif::Collector collector;
        motif::FastStats st;
        motif::diagonalProfile(x.data(), windows, L, {L, 0}, isObject, stats, d.data(), idx.data(),
                               collector, 1, st, motif::Team::solo());
        updates += st.updates;
        dists += st.dists;
    }
    state.SetItemsProcessed(updates);
    // Share of the pair updates that led to a measured distance. Both totals span all iterations,
    // so the ratio doesn't depend on how many ran; the cast avoids an integer division.
    state.counters["measured"] = benchmark::Counter(static_cast<double>(dists) / updates);
}
BENCHMARK(BM_DiagonalProfile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Distance(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = walk(n, 1), y = walk(n, 2);
    for (auto _ : state) {
        // With the sentinel as threshold the sum isn't abandoned early on these short walks, so
        // all n terms are added and n is the true item count.
        benchmark::DoNotOptimize(motif::distance(x.data(), y.data(), n, motif::kSentinel));
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * 2 * int64_t(sizeof(double)));
}
BENCHMARK(BM_Distance)->Arg(128)->Arg(1024);

// The pair test of the searches: all reference bounds of one pair against the best so far, over
// rows whose bounds mostly pass, as early in a search. Arg 0: plain loop, 1: vectorised.
void BM_AllBoundsBelow(benchmark::State& state) {
    constexpr int kRows = 4096;
    std::mt19937_64 gen(9);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    std::vector<double> dists(kRows * motif::MAXREF);
    for (double& d : dists)
        d = value(gen);
    const auto test = state.range(0) ? motif::allBoundsAtMost : motif::allBoundsAtMostPlain;
    int64_t passed = 0;
    for (auto _ : state) {
        // Row 0 is tested against each other row, 4095 pairs. Two uniform values differ by more
        // than 0.9 with probability 0.01, so over random rows all 8 bounds hold in about 0.99^8 =
        // 92% of cases.
        for (int j = 1; j < kRows; ++j)
            passed += test(&dists[0], &dists[j * motif::MAXREF], 0.9);
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * (kRows - 1));
}
BENCHMARK(BM_AllBoundsBelow)->Arg(0)->Arg(1);

// Checksum of one page of 10^4 rows of 128 values, as every page write and load computes it.
void BM_PageChecksum(benchmark::State& state) {
    const std::vector<double> page = walk(10000 * 128, 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(motif::checksum(page.data(), page.size() * sizeof(double)));
    state.SetBytesProcessed(state.iterations() * page.size() * sizeof(double));
}
BENCHMARK(BM_PageChecksum);

// The bound test of --fast: 10^4 pairs of bound vectors, vectorised (1) or plain (0).
void BM_BoundDistSq(benchmark::State& state) {
    std::mt19937_64 gen(3);
    std::normal_distribution<float> value(0, 3);
    // One vector more than there are pairs: pair i is vectors i and i + 1, so the last, 9999,
    // reads vector 10000.
    std::vector<float> v(10001 * motif::kBoundDims);
    for (float& x : v)
        x = value(gen);
    const bool vectorised = state.range(0);
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < 10000; ++i) {
            const float* a = v.data() + i * motif::kBoundDims;
            sum += vectorised ? motif::boundDistSq(a, a + motif::kBoundDims)
                              : motif::boundDistSqPlain(a, a + motif::kBoundDims, 16);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BoundDistSq)->Arg(0)->Arg(1);

constexpr int64_t kFileNumbers = 10'000'000;

// A file of 10^7 random-walk values, one per line in "%.17g", written once per process and
// removed at exit.
struct NumbersFile {
    // Stays empty when the file could not be written; the benchmarks test for that before reading.
    std::string path;
    NumbersFile() {
        // The process id keeps benchmarks running at the same time from writing to or removing
        // each other's file.
        const std::string p = "/tmp/motif_bench_numbers_" + std::to_string(getpid()) + ".txt";
        std::FILE* f = std::fopen(p.c_str(), "w");
        if (!f)
            return;
        std::vector<char> buf(1 << 20);
        // Must precede the first write, and buf must outlive the stream: fclose below runs before
        // the constructor releases it.
        std::setvbuf(f, buf.data(), _IOFBF, buf.size());
        for (double v : walk(kFileNumbers, 3))
            std::fprintf(f, "%.17g\n", v);
        // Closing writes out what is still buffered, so a full disk may show only here; the
        // partial file is then removed and path stays empty.
        if (std::fclose(f) == 0)
            path = p;
        else
            std::remove(p.c_str());
    }
    ~NumbersFile() {
        if (!path.empty())
            std::remove(path.c_str());
    }
};

const std::string& numbersFile() {
    // Built on the first call, so a run that filters out both readers writes no file.
    static const NumbersFile file;
    return file.path;
}

void BM_NumberReader(benchmark::State& state) {
    const std::string& path = numbersFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the numbers file");
        return;
    }
    for (auto _ : state) {
        motif::NumberReader reader(path);
        double v = 0, sum = 0;
        while (reader.next(v) == motif::NumberReader::Status::kNumber)
            sum += v;
        benchmark::DoNotOptimize(sum);
        // The loop above ends on any status but kNumber, a bad token or read error included; the
        // count tells these from a clean end.
        if (reader.count() != kFileNumbers)
            state.SkipWithError("short read");
    }
    state.SetItemsProcessed(state.iterations() * kFileNumbers);
}
BENCHMARK(BM_NumberReader)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file through fscanf("%lf"), on its first 10^6 numbers.
void BM_Fscanf(benchmark::State& state) {
    // A tenth of the file; rates are per number, so they still compare with BM_NumberReader.
    constexpr int64_t kNumbers = 1'000'000;
    const std::string& path = numbersFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the numbers file");
        return;
    }
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "r");
        double v = 0, sum = 0;
        int64_t n = 0;
        // The count is tested first, so no number beyond the last one counted is parsed.
        while (n < kNumbers && std::fscanf(f, "%lf", &v) == 1) {
            sum += v;
            ++n;
        }
        std::fclose(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_Fscanf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
