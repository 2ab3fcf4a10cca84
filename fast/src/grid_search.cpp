#include "grid_search.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "motif/clock.h"

namespace motif {
namespace {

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
        if (!o.admissible(loc[p], loc[q], clear))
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

// Own objects of a cell searched as one work item: a crowded cell is shared out in slices.
constexpr int64_t kSlice = 256;
// In a team, the slices go in batches taken on demand, about this many per member: small enough
// that the members end together, large enough that the threshold exchange between batches is
// rare.
constexpr int64_t kBatchesPerMember = 256;
constexpr int64_t kMinBatch = 16;

// The cells of a grid over objects: the objects in cell order (own objects of a cell before its
// guests), each cell's key, first object and first guest, the neighbours of a cell, and the
// slices of own objects that make the work items.
class CellIndex {
  public:
    // With `join`, the objects at or above the split are guests too.
    CellIndex(const FastObjects& o, double width, int64_t home, bool join, int threads)
        : n_(o.size()) {
        cellsOf(o, width, home, join, threads);
        // The objects in cell order, so the pairs of two cells are read from two runs of memory.
        vec.resize(static_cast<size_t>(n_) * kBoundDims);
        loc.resize(n_);
#pragma omp parallel for num_threads(threads) schedule(static) if (n_ >= kParallelObjects)
        for (int64_t p = 0; p < n_; ++p) {
            std::copy_n(o.v(order[p]), kBoundDims, vec.data() + p * kBoundDims);
            loc[p] = o.loc[order[p]];
        }
        for (int64_t c = 0; c < cells; ++c)
            for (int64_t p = cellStart[c]; p < cellGuest[c]; p += kSlice)
                slices.emplace_back(c, p);
    }

    // The neighbours of cell c that follow it in key order (so each cell pair meets once; only
    // those with guests when own pairs are left out) and, when there are guests, those before it
    // that hold guests. Neighbour keys come in increasing order, and the three that differ only
    // in the last coordinate are consecutive: one search for each of the 243 others, each from
    // where the last one ended.
    void neighbours(int64_t c, bool ownPairs, std::vector<int64_t>& later,
                    std::vector<int64_t>& earlier) const {
        later.clear();
        earlier.clear();
        const uint64_t k = cellKey[c];
        int64_t idx[kGridDims], nb[kGridDims];
        unpackCell(k, idx);
        int offset[kGridDims - 1];
        std::fill(offset, offset + kGridDims - 1, -1);
        auto from = guests_ ? cellKey.begin() : cellKey.begin() + c;
        for (;;) {
            for (int d = 0; d < kGridDims - 1; ++d)
                nb[d] = idx[d] + offset[d];
            nb[kGridDims - 1] = idx[kGridDims - 1] - 1;
            const uint64_t lo = packCell(nb), hi = lo + 2;  // last coordinate -1 and +1
            if (guests_ || hi > k) {
                auto it = std::lower_bound(from, cellKey.end(), lo);
                for (; it != cellKey.end() && *it <= hi; ++it) {
                    const int64_t d = it - cellKey.begin();
                    if (*it > k) {
                        if (ownPairs || cellGuest[d] < cellStart[d + 1])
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
    }

    std::vector<int64_t> order;                 // object at each position in cell order
    std::vector<uint64_t> cellKey;              // per cell
    std::vector<int64_t> cellStart, cellGuest;  // first object, first guest (cellStart: + end)
    int64_t cells = 0;
    std::vector<float> vec;  // bound vectors by position
    std::vector<int64_t> loc;
    std::vector<std::pair<int64_t, int64_t>> slices;  // work items: (cell, first position)

  private:
    // The cells from each object's key (the keys are let go before the copies in cell order
    // are made).
    void cellsOf(const FastObjects& o, double width, int64_t home, bool join, int threads) {
        const auto guest = [&](int64_t i) { return i >= home || (join && o.loc[i] >= o.split); };
        std::vector<uint64_t> key(n_);
#pragma omp parallel for num_threads(threads) schedule(static) if (n_ >= kParallelObjects)
        for (int64_t i = 0; i < n_; ++i) {
            int64_t idx[kGridDims];
            for (int d = 0; d < kGridDims; ++d)
                idx[d] = cellOf(o.v(i)[1 + d], width);
            key[i] = packCell(idx);
        }
        order.resize(n_);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
            if (key[a] != key[b])
                return key[a] < key[b];
            const bool ga = guest(a), gb = guest(b);
            return ga != gb ? gb : a < b;
        });
        for (int64_t p = 0; p < n_; ++p) {
            if (p == 0 || key[order[p]] != key[order[p - 1]]) {
                cellKey.push_back(key[order[p]]);
                cellStart.push_back(p);
                cellGuest.push_back(-1);
            }
            if (guest(order[p]) && cellGuest.back() < 0)
                cellGuest.back() = p;
        }
        cellStart.push_back(n_);
        cells = static_cast<int64_t>(cellKey.size());
        for (int64_t c = 0; c < cells; ++c)
            if (cellGuest[c] < 0)
                cellGuest[c] = cellStart[c + 1];
        guests_ = home < n_ || join;
    }

    int64_t n_;
    bool guests_ = false;
};

}  // namespace

void gridSearch(const FastObjects& o, const GridPass& pass, int64_t clear, double margin,
                Collector& collector, int threads, Team& team, GridCounts& counts) {
    const double t0 = nowMs();
    // A join in memory: the objects of one side own the cells, those of the other are guests,
    // so no pair of one side is ever tested.
    const bool join = o.split > 0 && pass.home >= o.size();
    const bool ownPairs = pass.ownPairs && !join;
    const CellIndex grid(o, pass.width, pass.home, join, threads);
    const double t1 = nowMs();
    // Alone, one batch of every slice; in a team, batches taken on demand, with the threshold
    // exchanged between them.
    const int64_t total = static_cast<int64_t>(grid.slices.size());
    const int64_t batch = team.distributed()
                              ? std::max(kMinBatch, total / (kBatchesPerMember * team.size()) + 1)
                              : total + 1;
    int64_t tests = 0, dists = 0;
    if (pass.stage)
        collector.startWork(pass.stage, total);
    Team::Share share = team.share();
    for (int64_t b0 = 0; b0 < total; b0 += batch) {
        if (!share.take())
            continue;
        exchangeBest(team, collector);
        const int64_t b1 = std::min(total, b0 + batch);
#pragma omp parallel num_threads(threads) reduction(+ : tests, dists) if (b1 - b0 > 1)
        {
            Scan scan{o,     grid.vec.data(), grid.loc.data(), grid.order.data(),
                      clear, margin,          collector,       collector.threshold()};
            std::vector<int64_t> later, earlier;
#pragma omp for schedule(dynamic, 1)
            for (int64_t it = b0; it < b1; ++it) {
                if (collector.cancelled())
                    continue;
                const auto [c, first] = grid.slices[it];
                if (pass.neighbours)
                    grid.neighbours(c, ownPairs, later, earlier);
                const int64_t own = grid.cellGuest[c], end = grid.cellStart[c + 1];
                const int64_t last = std::min(first + kSlice, own);
                for (int64_t p = first; p < last; ++p) {
                    for (int64_t q = ownPairs ? p + 1 : own; q < end; ++q)
                        scan.test(p, q);
                    for (const int64_t d : later)
                        for (int64_t q = ownPairs ? grid.cellStart[d] : grid.cellGuest[d];
                             q < grid.cellStart[d + 1]; ++q)
                            scan.test(p, q);
                    for (const int64_t d : earlier)
                        for (int64_t q = grid.cellGuest[d]; q < grid.cellStart[d + 1]; ++q)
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
    counts.build += (t1 - t0) / 1000;
    counts.scan += (nowMs() - t1) / 1000;
}

}  // namespace motif
