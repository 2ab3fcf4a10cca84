#include "motif/fast_search.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "grid_search.h"
#include "motif/clock.h"
#include "motif/parallel_error.h"
#include "parallel_sort.h"

namespace motif {

BoundBasis::BoundBasis(int length) : length_(length), dims_(std::min(length, kBoundDims)) {
    for (int k = 0; k <= dims_; ++k)
        start_.push_back(static_cast<int>(static_cast<int64_t>(k) * length / dims_));
    dct_.resize(static_cast<size_t>(dims_) * dims_);
    const double pi = std::acos(-1.0);
    for (int k = 0; k < dims_; ++k)
        for (int s = 0; s < dims_; ++s)
            dct_[k * dims_ + s] =
                std::sqrt((k == 0 ? 1.0 : 2.0) / dims_) * std::cos(pi * (s + 0.5) * k / dims_);
}

void BoundBasis::turn(const double* m, float* out) const {
    std::fill(out, out + kBoundDims, 0.0f);
    for (int k = 0; k < dims_; ++k) {
        double c = 0;
        for (int s = 0; s < dims_; ++s)
            c += dct_[k * dims_ + s] * m[s];
        out[k] = static_cast<float>(c);
    }
}

namespace {

// The sum of value(k) over [begin, end) in four interleaved partial sums (independent lanes the
// compiler vectorises); project and projectRaw add in the same order, so a raw window and its
// normalised values give the same bound vector.
template <typename Value>
double segmentSum(int begin, int end, Value value) {
    double s[4] = {0, 0, 0, 0};
    int k = begin;
    for (; k + 4 <= end; k += 4)
        for (int j = 0; j < 4; ++j)
            s[j] += value(k + j);
    for (; k < end; ++k)
        s[0] += value(k);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace

void BoundBasis::project(const double* z, float* out) const {
    double m[kBoundDims];
    for (int s = 0; s < dims_; ++s) {
        const double sum = segmentSum(start_[s], start_[s + 1], [z](int k) { return z[k]; });
        const int len = start_[s + 1] - start_[s];
        m[s] = sum / std::sqrt(static_cast<double>(len));  // sqrt(len) * mean
    }
    turn(m, out);
}

void BoundBasis::projectRaw(const double* v, const WindowStats& st, float* out) const {
    double m[kBoundDims];
    for (int s = 0; s < dims_; ++s) {
        // v / 1 is v: the common case skips a division a value, with the same result.
        const double sum =
            st.scale == 1
                ? segmentSum(start_[s], start_[s + 1],
                             [&](int k) { return st.normalizedUnscaled(v[k]); })
                : segmentSum(start_[s], start_[s + 1], [&](int k) { return st.normalized(v[k]); });
        const int len = start_[s + 1] - start_[s];
        m[s] = sum / std::sqrt(static_cast<double>(len));
    }
    turn(m, out);
}

float boundDistSqPlain(const float* a, const float* b, int dims) {
    float s = 0;
    for (int k = 0; k < dims; ++k)
        s += (a[k] - b[k]) * (a[k] - b[k]);
    return s;
}

double boundMargin(int length) {
    // Each float coordinate is within a few units in the last place of values of magnitude at
    // most sqrt(length); sixteen of them move the bound by far less than this.
    return 1e-4 * std::sqrt(static_cast<double>(length)) + 1e-6;
}

bool boundsBarelyPrune(const FastObjects& o, double limit) {
    const int64_t n = o.size();
    if (n < 2)
        return false;
    // In a join, one object of each side: a side however small is sampled as much as the other.
    std::vector<int64_t> below, above;
    if (o.pairs.split > 0) {
        for (int64_t i = 0; i < n; ++i)
            (o.loc[i] < o.pairs.split ? below : above).push_back(i);
        if (below.empty() || above.empty())
            return false;
    }
    std::mt19937_64 gen(12345);
    int64_t sampled = 0, passed = 0;
    for (int trial = 0; trial < 200000 && sampled < 20000; ++trial) {
        int64_t a = static_cast<int64_t>(gen() % n), b = static_cast<int64_t>(gen() % n);
        if (o.pairs.split > 0) {
            a = below[static_cast<size_t>(a) % below.size()];
            b = above[static_cast<size_t>(b) % above.size()];
        }
        if (!o.admissible(o.loc[a], o.loc[b]))
            continue;
        ++sampled;
        passed += boundDistSq(o.v(a), o.v(b)) <= static_cast<float>(limit * limit);
    }
    // A pair through the bounds costs an exact distance, some 4 LENGTH operations, against about
    // one for a pair of the brute force: beyond 0.2 % of pairs through, the brute force costs
    // less (a periodic signal, whose pairs of aligned periods all come near the motif).
    return sampled > 0 && passed * 500 > sampled;
}

namespace {

// The objects in the order of their slowest coordinate (coordinate 1), ties by object: a strict
// order, so the sort's result is the same on any thread count.
RawVector<int64_t> slowestOrder(const FastObjects& o, int threads) {
    const int64_t n = o.size();
    struct Slow {
        float c;
        int64_t i;
        bool operator<(const Slow& b) const { return c < b.c || (c == b.c && i < b.i); }
    };
    RawVector<Slow> slowest(static_cast<size_t>(n));
#pragma omp parallel for num_threads(threads) schedule(static) if (n >= kParallelObjects)
    for (int64_t i = 0; i < n; ++i)
        slowest[i] = {o.v(i)[1], i};
    parallelSort(slowest.begin(), slowest.end(), std::less<>(), threads);
    RawVector<int64_t> order(static_cast<size_t>(n));
#pragma omp parallel for num_threads(threads) schedule(static) if (n >= kParallelObjects)
    for (int64_t p = 0; p < n; ++p)
        order[p] = slowest[p].i;
    return order;
}

// Offers the collector each object's first two admissible neighbours in `order` (within 64
// places); returns the distances measured. A team shares the neighbours out in blocks of 4096
// objects, round robin (equal work).
int64_t offerNeighbours(const FastObjects& o, const RawVector<int64_t>& order, Collector& collector,
                        int threads, Team& team) {
    const int64_t n = o.size();
    int64_t seedDists = 0;
    collector.startWork("early threshold", n);
    const int64_t members = team.size(), member = team.rank();
    // An exact distance may throw (values read from a file that changed): the first failure
    // ends the loop's work and is thrown again after it.
    ParallelError failure;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 256) reduction(+ : seedDists)
    for (int64_t p = 0; p < n; ++p) {
        if (collector.cancelled() || (p / 4096) % members != member)
            continue;
        failure.run([&] {
            double best = collector.threshold();
            int found = 0;
            for (int64_t q = p + 1; q < n && q <= p + 64 && found < 2; ++q) {
                if (!o.admissible(o.loc[order[p]], o.loc[order[q]]))
                    continue;
                ++found;
                ++seedDists;
                const int64_t a = o.loc[order[p]], b = o.loc[order[q]];
                collector.offer(o.distance(order[p], order[q], best), std::min(a, b),
                                std::max(a, b));
                best = collector.threshold();
            }
        });
    }
    failure.rethrow();
    return seedDists;
}

// When no neighbour made a pair (a side of a join far smaller than the other, or objects barely
// `clear` apart), offers the pair of the lowest and the highest location, admissible if any is;
// returns the distances measured.
int64_t offerEnds(const FastObjects& o, Collector& collector) {
    const int64_t n = o.size();
    int64_t lo = -1, hi = -1;
    for (int64_t i = 0; i < n; ++i) {
        if ((o.pairs.split <= 0 || o.loc[i] < o.pairs.split) && (lo < 0 || o.loc[i] < o.loc[lo]))
            lo = i;
        if ((o.pairs.split <= 0 || o.loc[i] >= o.pairs.split) && (hi < 0 || o.loc[i] > o.loc[hi]))
            hi = i;
    }
    if (lo < 0 || hi < 0 || !o.admissible(o.loc[lo], o.loc[hi]))
        return 0;
    collector.offer(o.distance(lo, hi, collector.threshold()), std::min(o.loc[lo], o.loc[hi]),
                    std::max(o.loc[lo], o.loc[hi]));
    return 1;
}

// The early threshold: neighbours in the order of the slowest coordinate are often close.
// Returns the distances measured.
int64_t earlyThreshold(const FastObjects& o, Collector& collector, int threads, Team& team) {
    int64_t seedDists = offerNeighbours(o, slowestOrder(o, threads), collector, threads, team);
    if (!collector.best().found() && team.root())
        seedDists += offerEnds(o, collector);
    return seedDists;
}

// Offers the collector the admissible seed pairs; returns the distances measured, and in
// `expect` the first one's expected distance (negative without one).
int64_t offerSeeds(const FastObjects& o, Collector& collector, double& expect) {
    int64_t measured = 0;
    expect = -1;
    for (const SeedPair& seed : o.seeds) {
        const int64_t a = o.loc[seed.p], b = o.loc[seed.q];
        if (!o.admissible(a, b))
            continue;
        if (measured++ == 0)
            expect = seed.expect;
        collector.offer(o.distance(seed.p, seed.q, collector.threshold()), std::min(a, b),
                        std::max(a, b));
    }
    return measured;
}

// Where the bound vectors do not prune (white noise), a brute force that updates each pair in
// O(1) beats testing them: samples admissible pairs against the early threshold and runs the
// brute force when they barely prune. Returns whether it ran.
bool bruteForceInstead(const FastObjects& o, double margin, Collector& collector, int threads,
                       FastStats& stats, Team& team) {
    const double tSample = nowMs();
    const bool brute = boundsBarelyPrune(o, collector.threshold() + margin);
    stats.sample = (nowMs() - tSample) / 1000;
    if (!brute)
        return false;
    const double tBrute = nowMs();
    stats.bruteForce = true;
    o.bruteForce(collector, threads, stats, team);
    agreeBest(team, collector);
    stats.brute = (nowMs() - tBrute) / 1000;
    return true;
}

}  // namespace

FastStats fastSearch(const FastObjects& o, int length, Collector& collector, int threads,
                     Team& team) {
    FastStats stats;
    team.resetBest();
    const int64_t n = o.size();
    if (n < 2)
        return stats;
    const double margin = o.margin > 0 ? o.margin : boundMargin(length);

    const double tEarly = nowMs();
    // Seeds as near as expected leave the early threshold and the narrow cells little to find.
    // Every member measures the same seeds, so all take the same way.
    double expect;
    stats.seedDists = offerSeeds(o, collector, expect);
    const bool seeded = collector.best().found() && collector.threshold() <= expect;
    if (!seeded)
        stats.seedDists += earlyThreshold(o, collector, threads, team);
    stats.early = (nowMs() - tEarly) / 1000;
    if (collector.cancelled())
        return stats;
    // Every member decides and builds its grids from the same threshold.
    agreeBest(team, collector);
    if (o.bruteForce && bruteForceInstead(o, margin, collector, threads, stats, team))
        return stats;

    GridCounts counts;
    // Same-cell pairs of a grid half as wide as the early threshold find close pairs fast; the
    // full search then uses cells as wide as the threshold they leave (plus the margin).
    const double t0 = collector.threshold();
    if (!seeded)
        gridSearch(o,
                   {.width = std::max(t0 / 2, 1e-9),
                    .home = n,
                    .neighbours = false,
                    .dims = o.tuning.dims,
                    .stage = "cells, same-cell pairs"},
                   margin, collector, threads, team, counts);
    gridSearch(o,
               {.width = std::max(collector.threshold() + 2 * margin, 1e-9),
                .home = n,
                .dims = o.tuning.dims,
                .fine = o.tuning.fine,
                .stage = "cells and their neighbours"},
               margin, collector, threads, team, counts);
    stats.tests = counts.tests;
    stats.dists = counts.dists;
    stats.gridBuild = counts.build;
    stats.gridScan = counts.scan;
    return stats;
}

RunResult runFast(const FastObjects& objects, int length, int threads, uint64_t seed,
                  const FastPreparation& prep, RunObserver& observer, double startMs, Team& team) {
    return runFast(
        [&](Collector& collector) { return fastSearch(objects, length, collector, threads, team); },
        threads, seed, prep, observer, startMs, team);
}

RunResult runFast(const std::function<FastStats(Collector&)>& searchWith, int threads,
                  uint64_t seed, const FastPreparation& prep, RunObserver& observer, double startMs,
                  Team& team) {
    RunResult r;
    r.seed = seed;
    r.threads = threads;
    r.fast = true;
    PassStats first;
    first.phase = Phase::kFirstPass;
    first.loads = prep.loads;
    first.dists = prep.dists;
    first.seconds = prep.seconds;
    first.diskSeconds = prep.diskSeconds;
    observer.onPhaseStart(Phase::kFirstPass);
    observer.onFirstPassStep(prep.loads, first.best);
    observer.onPass(first);
    observer.onPhaseStart(Phase::kMerging);
    observer.onPhaseEnd(Phase::kMerging, 0, 0);
    observer.onPhaseStart(Phase::kSearching);
    const double t1 = nowMs();
    Collector collector;
    collector.cancel = observer.cancelFlag();
    collector.meter = observer.workMeter();
    FastStats f = searchWith(collector);
    if (collector.cancelled())
        throw Cancelled();
    for (int64_t* count : {&f.seedDists, &f.tests, &f.dists, &f.updates, &f.loads})
        *count = team.sum(*count);
    PassStats search;
    search.phase = Phase::kSearching;
    search.loads = f.loads;
    search.diskSeconds = team.max(f.diskSeconds);
    search.dists = f.seedDists + f.dists;
    search.boundTests = f.bruteForce ? f.updates : f.tests;
    // Each phase as long as its slowest member took.
    for (const auto& [name, seconds] : {std::pair<const char*, double>{"early threshold", f.early},
                                        {"sample", f.sample},
                                        {"writing cells", f.cellWrite},
                                        {"grid build", f.gridBuild},
                                        {"grid scan", f.gridScan},
                                        {"brute force", f.brute},
                                        {"reading cells", f.diskSeconds}})
        search.phases.emplace_back(name, team.max(seconds));
    search.bruteForce = f.bruteForce;
    search.seconds = (nowMs() - t1) / 1000;
    search.best = collector.best();
    observer.onPass(search);
    observer.onPhaseEnd(Phase::kSearching, search.seconds, search.diskSeconds);
    r.passes = {first, search};
    r.motif = search.best;
    r.totalLoads = first.loads + search.loads;
    r.totalDists = first.dists + search.dists;
    r.seconds = (nowMs() - startMs) / 1000;
    observer.onFinish(r);
    return r;
}

}  // namespace motif
