#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "motif/args.h"
#include "motif/clock.h"
#include "motif/fast_search.h"
#include "motif/object_set.h"
#include "motif/random_walk.h"
#include "motif/result.h"
#include "motif/znorm.h"

namespace {

constexpr int kLength = 256;

// The windows of a random walk of n values prepared for the fast search as runFastObjects
// prepares them (statistics, bound vectors, the exact distance on the fly), without its
// fallback to a brute force: the benchmark times the grid search alone. Made once per size.
struct WalkObjects {
    std::vector<double> x;
    motif::ObjectSet set;
    std::vector<motif::WindowStats> stats;
    motif::FastObjects objects;

    explicit WalkObjects(int64_t n) : x(motif::randomWalk(n, 5)) {
        set = motif::ObjectSet::windows(x.data(), n, kLength);
        objects.pairs = set.pairs;
        stats.resize(set.positions);
        std::vector<char> isObject(set.positions);
#pragma omp parallel for schedule(static)
        for (int64_t p = 0; p < set.positions; ++p)
            isObject[p] = set.stats(p, stats[p]);
        for (int64_t p = 0; p < set.positions; ++p)
            if (isObject[p])
                objects.loc.push_back(p);
        const motif::BoundBasis basis(kLength);
        objects.vec.resize(static_cast<size_t>(objects.size()) * motif::kBoundDims);
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < objects.size(); ++i) {
            const int64_t p = objects.loc[i];
            const motif::WindowStats& s = stats[p];
            basis.projectRaw(set.at(p), s, objects.vec.data() + i * motif::kBoundDims);
        }
        objects.distance = [this](int64_t a, int64_t b, double threshold) {
            const int64_t p = objects.loc[a], q = objects.loc[b];
            return set.distance(p, stats[p], q, stats[q], threshold);
        };
    }
};

const WalkObjects& walkObjects(int64_t n) {
    static std::map<int64_t, std::unique_ptr<WalkObjects>> made;
    std::unique_ptr<WalkObjects>& w = made[n];
    if (!w)
        w = std::make_unique<WalkObjects>(n);
    return *w;
}

// Threads of a case: its second argument, 0 for every core.
int threadsOf(const benchmark::State& state) {
    return state.range(1) > 0 ? static_cast<int>(state.range(1)) : motif::usableCores();
}

// The counts of the search pass of a fast run, per iteration.
void reportCounts(benchmark::State& state, const motif::RunResult& r, int threads) {
    const motif::PassStats& search = r.passes.back();
    state.counters["threads"] = threads;
    state.counters["boundTests"] = static_cast<double>(search.boundTests);
    state.counters["dists"] = static_cast<double>(search.dists);
    state.counters["distance"] = r.motif.distance;
    state.counters["bruteForce"] = search.bruteForce;
}

// The fast search (early threshold, then the two grid passes) over the prepared windows of a
// random walk of range(0) values, LENGTH 256, with range(1) threads (0: every core).
void BM_GridSearch(benchmark::State& state) {
    const WalkObjects& w = walkObjects(state.range(0));
    const int threads = threadsOf(state);
    motif::RunObserver quiet;
    motif::RunResult r;
    for (auto _ : state) {
        r = motif::runFast(w.objects, kLength, threads, 1, {}, quiet, motif::nowMs());
    }
    reportCounts(state, r, threads);
    state.SetItemsProcessed(state.iterations() * w.objects.size());
}

// The same through runFastObjects: the preparation of the windows included, with the fallback
// to the diagonal brute force available (a random walk does not take it).
void BM_GridSearchWithPreparation(benchmark::State& state) {
    const WalkObjects& w = walkObjects(state.range(0));
    const int threads = threadsOf(state);
    motif::RunObserver quiet;
    motif::RunResult r;
    for (auto _ : state) {
        r = motif::runFastObjects(w.set, threads, 1, quiet, motif::nowMs(), {});
    }
    reportCounts(state, r, threads);
    state.SetItemsProcessed(state.iterations() * w.set.positions);
}

void gridCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "threads"});
    for (int64_t n : {100'000, 1'000'000})
        for (int64_t threads : {1, 0})
            b->Args({n, threads});
    // One search a case (a search of 10^6 windows takes seconds on one thread); medians come
    // from --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_GridSearch)->Apply(gridCases);
BENCHMARK(BM_GridSearchWithPreparation)->Apply(gridCases);

// The fast search with the boxes of blocks on (range(2) = 1) or off (0): every object of the
// neighbouring cells tested, as before the boxes. The counters show what the boxes save.
void BM_GridSearchBoxes(benchmark::State& state) {
    const WalkObjects& w = walkObjects(state.range(0));
    const int threads = threadsOf(state);
    motif::FastObjects objects = w.objects;
    objects.tuning.boxes = static_cast<int>(state.range(2));
    motif::RunObserver quiet;
    motif::RunResult r;
    for (auto _ : state) {
        r = motif::runFast(objects, kLength, threads, 1, {}, quiet, motif::nowMs());
    }
    reportCounts(state, r, threads);
    state.SetItemsProcessed(state.iterations() * objects.size());
}
BENCHMARK(BM_GridSearchBoxes)
    ->ArgNames({"n", "threads", "boxes"})
    ->ArgsProduct({{1'000'000}, {0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The fast search with the grid's tuning: range(2) bound coordinates of cells (0: chosen from
// the objects' density) and cells 1/range(3) of the threshold wide. The result never changes;
// the counters show what each tuning tests.
void BM_GridSearchTuning(benchmark::State& state) {
    const WalkObjects& w = walkObjects(state.range(0));
    const int threads = threadsOf(state);
    motif::FastObjects objects = w.objects;
    objects.tuning.dims = static_cast<int>(state.range(2));
    objects.tuning.fine = static_cast<int>(state.range(3));
    motif::RunObserver quiet;
    motif::RunResult r;
    for (auto _ : state) {
        r = motif::runFast(objects, kLength, threads, 1, {}, quiet, motif::nowMs());
    }
    reportCounts(state, r, threads);
    state.SetItemsProcessed(state.iterations() * objects.size());
}
BENCHMARK(BM_GridSearchTuning)
    ->ArgNames({"n", "threads", "dims", "fine"})
    ->ArgsProduct({{1'000'000}, {0}, {0, 2, 3, 4, 5}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
