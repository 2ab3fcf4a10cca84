#include "motif/fast_search.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "grid_search.h"
#include "motif/clock.h"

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

void BoundBasis::project(const double* z, float* out) const {
    double m[kBoundDims];
    for (int s = 0; s < dims_; ++s) {
        double sum = 0;
        for (int k = start_[s]; k < start_[s + 1]; ++k)
            sum += z[k];
        const int len = start_[s + 1] - start_[s];
        m[s] = sum / std::sqrt(static_cast<double>(len));  // sqrt(len) * mean
    }
    turn(m, out);
}

void BoundBasis::projectRaw(const double* v, double mean, double sd, double scale,
                            float* out) const {
    double m[kBoundDims];
    for (int s = 0; s < dims_; ++s) {
        double sum = 0;
        for (int k = start_[s]; k < start_[s + 1]; ++k)
            sum += (v[k] / scale - mean) / sd;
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

namespace {

inline int64_t absDiff(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// Grid coordinates: bound coordinates 1 to kGridDims (coordinate 0, the mean of the segment
// means, is near 0 for every z-normalised object). Cell indices are clamped so that they pack
// into one 64-bit key; a clamped cell only holds more objects, never loses a pair.
constexpr int kGridDims = 6;
constexpr int kCellBits = 64 / kGridDims;
constexpr int64_t kCellBias = int64_t{1} << (kCellBits - 1);
inline int64_t cellOf(float c, double width) {
    const double k = std::floor(c / width);
    return static_cast<int64_t>(std::clamp(k, double(-kCellBias + 2), double(kCellBias - 2)));
}
inline uint64_t packCell(const int64_t* idx) {
    uint64_t key = 0;
    for (int d = 0; d < kGridDims; ++d)
        key = (key << kCellBits) | static_cast<uint64_t>(idx[d] + kCellBias);
    return key;
}
inline void unpackCell(uint64_t key, int64_t* idx) {
    for (int d = kGridDims - 1; d >= 0; --d) {
        idx[d] = static_cast<int64_t>(key & ((uint64_t{1} << kCellBits) - 1)) - kCellBias;
        key >>= kCellBits;
    }
}

// One thread's share of a search over objects laid out in cell order: `vec` and `loc` by
// position, `order` back to the objects' numbers for the exact distance.
struct Scan {
    const FastObjects& o;
    const float* vec;
    const int64_t* loc;
    const int64_t* order;
    int64_t clear;
    double margin;
    Collector& collector;
    double best;
    int64_t tests = 0, dists = 0;

    void test(int64_t p, int64_t q) {
        if (absDiff(loc[p], loc[q]) < clear)
            return;
        ++tests;
        const double limit = best + margin;
        if (!(boundDistSq(vec + p * kBoundDims, vec + q * kBoundDims) <=
              static_cast<float>(limit * limit)))
            return;
        ++dists;
        // Lower location first, as the front-ends print a pair.
        collector.offer(o.distance(order[p], order[q], best), std::min(loc[p], loc[q]),
                        std::max(loc[p], loc[q]));
        best = collector.threshold();
    }
};

}  // namespace

void gridSearch(const FastObjects& o, const GridPass& pass, int64_t clear, double margin,
                Collector& collector, int threads, Team& team, GridCounts& counts) {
    const int64_t n = o.size(), home = pass.home;
    std::vector<uint64_t> key(n);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        int64_t idx[kGridDims];
        for (int d = 0; d < kGridDims; ++d)
            idx[d] = cellOf(o.v(i)[1 + d], pass.width);
        key[i] = packCell(idx);
    }
    // Cell order; within a cell the own objects (the lower numbers) come before the guests.
    std::vector<int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int64_t a, int64_t b) { return key[a] < key[b] || (key[a] == key[b] && a < b); });
    std::vector<uint64_t> cellKey;
    std::vector<int64_t> cellStart, cellGuest;  // first object, first guest of each cell
    for (int64_t p = 0; p < n; ++p) {
        if (p == 0 || key[order[p]] != key[order[p - 1]]) {
            cellKey.push_back(key[order[p]]);
            cellStart.push_back(p);
            cellGuest.push_back(-1);
        }
        if (order[p] >= home && cellGuest.back() < 0)
            cellGuest.back() = p;
    }
    cellStart.push_back(n);
    const int64_t cells = static_cast<int64_t>(cellKey.size());
    for (int64_t c = 0; c < cells; ++c)
        if (cellGuest[c] < 0)
            cellGuest[c] = cellStart[c + 1];
    std::vector<uint64_t>().swap(key);  // the cells hold what the search needs of the keys
    const bool guests = home < n;
    // The neighbours of cell c that follow it in key order (so each cell pair meets once; only
    // those with guests when own pairs are left out) and, when there are guests, those before it
    // that hold guests. Neighbour keys come in increasing order, and the three that differ only
    // in the last coordinate are consecutive: one search for each of the 243 others, each from
    // where the last one ended.
    auto neighbours = [&](int64_t c, std::vector<int64_t>& later, std::vector<int64_t>& earlier) {
        later.clear();
        earlier.clear();
        const uint64_t k = cellKey[c];
        int64_t idx[kGridDims], nb[kGridDims];
        unpackCell(k, idx);
        int offset[kGridDims - 1];
        std::fill(offset, offset + kGridDims - 1, -1);
        auto from = guests ? cellKey.begin() : cellKey.begin() + c;
        for (;;) {
            for (int d = 0; d < kGridDims - 1; ++d)
                nb[d] = idx[d] + offset[d];
            nb[kGridDims - 1] = idx[kGridDims - 1] - 1;
            const uint64_t lo = packCell(nb), hi = lo + 2;  // last coordinate -1 and +1
            if (guests || hi > k) {
                auto it = std::lower_bound(from, cellKey.end(), lo);
                for (; it != cellKey.end() && *it <= hi; ++it) {
                    const int64_t d = it - cellKey.begin();
                    if (*it > k) {
                        if (pass.ownPairs || cellGuest[d] < cellStart[d + 1])
                            later.push_back(d);
                    } else if (*it < k && cellGuest[d] < cellStart[d + 1])
                        earlier.push_back(d);
                }
                from = it;
            }
            int d = kGridDims - 2;
            while (d >= 0 && offset[d] == 1)
                offset[d--] = -1;
            if (d < 0)
                break;
            ++offset[d];
        }
    };

    // The objects in cell order, so the pairs of two cells are read from two runs of memory.
    std::vector<float> vec(static_cast<size_t>(n) * kBoundDims);
    std::vector<int64_t> loc(n);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int64_t p = 0; p < n; ++p) {
        std::copy_n(o.v(order[p]), kBoundDims, vec.data() + p * kBoundDims);
        loc[p] = o.loc[order[p]];
    }
    // Work items: the own objects of a cell, a slice at a time, so a crowded cell is shared out.
    constexpr int64_t kSlice = 256;
    std::vector<std::pair<int64_t, int64_t>> slices;  // (cell, first position)
    for (int64_t c = 0; c < cells; ++c)
        for (int64_t p = cellStart[c]; p < cellGuest[c]; p += kSlice)
            slices.emplace_back(c, p);
    // Alone, one batch of every slice; in a team, batches taken on demand, about 256 per
    // member (small enough that the members end together), with the threshold exchanged
    // between them.
    const int64_t total = static_cast<int64_t>(slices.size());
    const int64_t members = team.size();
    const int64_t batch =
        team.distributed() ? std::max<int64_t>(16, total / (256 * members) + 1) : total + 1;
    int64_t tests = 0, dists = 0;
    if (pass.stage)
        collector.startWork(pass.stage, total);
    Team::Share share = team.share();
    for (int64_t b0 = 0; b0 < total; b0 += batch) {
        if (!share.take())
            continue;
        exchangeBest(team, collector);
        const int64_t b1 = std::min(total, b0 + batch);
#pragma omp parallel num_threads(threads) reduction(+ : tests, dists)
        {
            Scan scan{o,     vec.data(), loc.data(), order.data(),
                      clear, margin,     collector,  collector.threshold()};
            std::vector<int64_t> later, earlier;
#pragma omp for schedule(dynamic, 1)
            for (int64_t it = b0; it < b1; ++it) {
                if (collector.cancelled())
                    continue;
                const auto [c, first] = slices[it];
                if (pass.neighbours)
                    neighbours(c, later, earlier);
                const int64_t last = std::min(first + kSlice, cellGuest[c]);
                for (int64_t p = first; p < last; ++p) {
                    for (int64_t q = pass.ownPairs ? p + 1 : cellGuest[c]; q < cellStart[c + 1];
                         ++q)
                        scan.test(p, q);
                    for (const int64_t d : later)
                        for (int64_t q = pass.ownPairs ? cellStart[d] : cellGuest[d];
                             q < cellStart[d + 1]; ++q)
                            scan.test(p, q);
                    for (const int64_t d : earlier)
                        for (int64_t q = cellGuest[d]; q < cellStart[d + 1]; ++q)
                            scan.test(p, q);
                }
                if (pass.stage)
                    collector.worked();
            }
            tests += scan.tests;
            dists += scan.dists;
        }
    }
    agreeBest(team, collector);
    counts.tests += tests;
    counts.dists += dists;
}

bool boundsBarelyPrune(const FastObjects& o, int64_t clear, double limit) {
    const int64_t n = o.size();
    if (n < 2)
        return false;
    std::mt19937_64 gen(12345);
    int64_t sampled = 0, passed = 0;
    for (int trial = 0; trial < 200000 && sampled < 20000; ++trial) {
        const int64_t a = static_cast<int64_t>(gen() % n), b = static_cast<int64_t>(gen() % n);
        if (absDiff(o.loc[a], o.loc[b]) < clear)
            continue;
        ++sampled;
        passed += boundDistSq(o.v(a), o.v(b)) <= static_cast<float>(limit * limit);
    }
    return sampled > 0 && passed * 50 > sampled;  // more than 2 % pass
}

FastStats fastSearch(const FastObjects& o, int64_t clear, int length, Collector& collector,
                     int threads, Team& team) {
    FastStats stats;
    team.resetBest();
    const int64_t n = o.size();
    if (n < 2)
        return stats;
    const double margin = boundMargin(length);

    // Early threshold: neighbours in the order of the slowest coordinate are often close.
    std::vector<int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return o.v(a)[1] < o.v(b)[1] || (o.v(a)[1] == o.v(b)[1] && a < b);
    });
    int64_t seedDists = 0;
    collector.startWork("early threshold", n);
    // A team shares the neighbours out in blocks of 4096 objects, round robin (equal work).
    const int64_t members = team.size(), member = team.rank();
#pragma omp parallel for num_threads(threads) schedule(dynamic, 256) reduction(+ : seedDists)
    for (int64_t p = 0; p < n; ++p) {
        if (collector.cancelled() || (p / 4096) % members != member)
            continue;
        double best = collector.threshold();
        int found = 0;
        for (int64_t q = p + 1; q < n && q <= p + 64 && found < 2; ++q) {
            if (absDiff(o.loc[order[p]], o.loc[order[q]]) < clear)
                continue;
            ++found;
            ++seedDists;
            const int64_t a = o.loc[order[p]], b = o.loc[order[q]];
            collector.offer(o.distance(order[p], order[q], best), std::min(a, b), std::max(a, b));
            best = collector.threshold();
        }
    }
    stats.seedDists = seedDists;
    std::vector<int64_t>().swap(order);
    if (collector.cancelled())
        return stats;
    // Every member decides and builds its grids from the same threshold.
    agreeBest(team, collector);

    // Where the bound vectors do not prune (white noise), a brute force that updates each pair in
    // O(1) beats testing them: sample admissible pairs against the early threshold.
    if (o.bruteForce) {
        if (boundsBarelyPrune(o, clear, collector.threshold() + margin)) {
            stats.bruteForce = true;
            o.bruteForce(collector, threads, stats, team);
            agreeBest(team, collector);
            return stats;
        }
    }

    GridCounts counts;
    // Same-cell pairs of a grid half as wide as the early threshold find close pairs fast; the
    // full search then uses cells as wide as the threshold they leave (plus the margin).
    const double t0 = collector.threshold();
    gridSearch(o,
               {.width = std::max(t0 / 2, 1e-9),
                .home = n,
                .neighbours = false,
                .stage = "cells, same-cell pairs"},
               clear, margin, collector, threads, team, counts);
    gridSearch(o,
               {.width = std::max(collector.threshold() + 2 * margin, 1e-9),
                .home = n,
                .stage = "cells and their neighbours"},
               clear, margin, collector, threads, team, counts);
    stats.tests = counts.tests;
    stats.dists = counts.dists;
    return stats;
}

RunResult runFast(const FastObjects& objects, int64_t clear, int length, int threads, uint64_t seed,
                  const FastPreparation& prep, RunObserver& observer, double t11, Team& team) {
    return runFast(
        [&](Collector& collector) {
            return fastSearch(objects, clear, length, collector, threads, team);
        },
        threads, seed, prep, observer, t11, team);
}

RunResult runFast(const std::function<FastStats(Collector&)>& searchWith, int threads,
                  uint64_t seed, const FastPreparation& prep, RunObserver& observer, double t11,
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
    search.bruteForce = f.bruteForce;
    search.seconds = (nowMs() - t1) / 1000;
    search.best = collector.best();
    observer.onPass(search);
    observer.onPhaseEnd(Phase::kSearching, search.seconds, search.diskSeconds);
    r.passes = {first, search};
    r.motif = search.best;
    r.totalLoads = first.loads + search.loads;
    r.totalDists = first.dists + search.dists;
    r.seconds = (nowMs() - t11) / 1000;
    observer.onFinish(r);
    return r;
}

}  // namespace motif
