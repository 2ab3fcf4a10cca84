#include "grid_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "lane_scan.h"
#include "motif/clock.h"
#include "parallel_sort.h"

namespace motif {
namespace {

// Grid coordinates: bound coordinates 1 to dims (coordinate 0, the mean of the segment means, is
// near 0 for every z-normalised object). Each coordinate's cell index is clamped into the range
// the objects span and packed into a field of a 64-bit key, the first coordinate highest, so that
// the keys sorted list the cells coordinate by coordinate. A clamped cell only holds more objects,
// never loses a pair.
constexpr int kMaxGridDims = kBoundDims - 1;
constexpr int kKeyBits = 63;    // a field's end stays within the key
constexpr int kFieldBits = 16;  // at most this many bits a coordinate
constexpr int64_t kSampled = 2048;

struct Shape {
    int dims = 0;
    int fine = 1;  // cells are reach / fine wide: a pair within reach lies up to fine cells apart
    double width = 1;  // of a cell
    int64_t lo[kMaxGridDims] = {}, hi[kMaxGridDims] = {};
    int shift[kMaxGridDims] = {};
    uint64_t mask[kMaxGridDims] = {};

    int64_t index(float c, int d) const {
        const double k = std::floor(c / width);
        return static_cast<int64_t>(std::clamp(k, double(lo[d]), double(hi[d])));
    }
    uint64_t key(const float* v) const {
        uint64_t k = 0;
        for (int d = 0; d < dims; ++d)
            k |= static_cast<uint64_t>(index(v[1 + d], d) - lo[d] + fine) << shift[d];
        return k;
    }
    uint64_t field(uint64_t key, int d) const { return (key >> shift[d]) & mask[d]; }
};

// The number of bits of a field of `span` cells: values fine to span + fine - 1, and the
// neighbours' from 0 to span + 2 fine - 1 (the end of the last one may carry into the next field).
int fieldBits(int64_t span, int fine) {
    return static_cast<int>(std::bit_width(static_cast<uint64_t>(span + 2 * fine - 1)));
}

// The grid's shape for cells `width` wide: each coordinate's range of cells, and the number of
// coordinates (`dims`, or when 0 the one a cost model finds cheapest: a pair of neighbouring
// cells on d coordinates costs a bound test, each coordinate adds a level of the search for
// neighbours; the fraction of pairs neighbouring on a coordinate comes from a sample).
Shape shapeOf(const FastObjects& o, double reach, int dims, int fine, int threads) {
    Shape g;
    g.fine = std::max(fine, 1);
    const double width = reach / g.fine;
    g.width = width;
    const int64_t n = o.size();
    float mn[kMaxGridDims], mx[kMaxGridDims];
    std::fill(mn, mn + kMaxGridDims, std::numeric_limits<float>::max());
    std::fill(mx, mx + kMaxGridDims, std::numeric_limits<float>::lowest());
#pragma omp parallel num_threads(threads) if (n >= kParallelObjects)
    {
        float a[kMaxGridDims], b[kMaxGridDims];
        std::copy_n(mn, kMaxGridDims, a);
        std::copy_n(mx, kMaxGridDims, b);
#pragma omp for schedule(static) nowait
        for (int64_t i = 0; i < n; ++i)
            for (int d = 0; d < kMaxGridDims; ++d) {
                a[d] = std::min(a[d], o.v(i)[1 + d]);
                b[d] = std::max(b[d], o.v(i)[1 + d]);
            }
#pragma omp critical
        for (int d = 0; d < kMaxGridDims; ++d) {
            mn[d] = std::min(mn[d], a[d]);
            mx[d] = std::max(mx[d], b[d]);
        }
    }
    constexpr double kFar = double(int64_t{1} << 40);
    for (int d = 0; d < kMaxGridDims; ++d) {
        g.lo[d] = static_cast<int64_t>(std::clamp(std::floor(mn[d] / width), -kFar, kFar));
        g.hi[d] = static_cast<int64_t>(std::clamp(std::floor(mx[d] / width), -kFar, kFar));
        if (g.hi[d] < g.lo[d])
            g.hi[d] = g.lo[d];
        // Keep the middle of a range too wide for a field: the ends only hold more objects.
        const int64_t keep = (int64_t{1} << kFieldBits) - 2;
        if (g.hi[d] - g.lo[d] + 1 > keep) {
            const int64_t mid = g.lo[d] + (g.hi[d] - g.lo[d]) / 2;
            g.lo[d] = mid - keep / 2;
            g.hi[d] = g.lo[d] + keep - 1;
        }
    }
    // The most coordinates whose fields fit in the key.
    int fit = 0, bits = 0;
    while (fit < kMaxGridDims && bits + fieldBits(g.hi[fit] - g.lo[fit] + 1, g.fine) <= kKeyBits)
        bits += fieldBits(g.hi[fit] - g.lo[fit] + 1, g.fine), ++fit;
    if (dims > 0) {
        g.dims = std::min(dims, fit);
    } else {
        // Fraction of sampled pairs in neighbouring cells on each coordinate.
        const int64_t m = std::min(n, kSampled);
        double near[kMaxGridDims];
        std::vector<int64_t> idx(m);
        for (int d = 0; d < fit; ++d) {
            for (int64_t i = 0; i < m; ++i)
                idx[i] = g.index(o.v(i * n / m)[1 + d], d);
            std::sort(idx.begin(), idx.end());
            int64_t pairs = 0;
            for (int64_t a = 0, b = 0; a < m; ++a) {
                while (b < m && idx[b] <= idx[a] + 1)
                    ++b;
                pairs += b - a - 1;
            }
            near[d] = m > 1 ? double(pairs) / (double(m) * (m - 1) / 2) : 1;
        }
        // Per object: the neighbour search visits at most 3^l non-empty prefixes (or as many as
        // objects lie there) at level l; a bound test is cheaper than a visit.
        constexpr double kVisit = 4;
        double frac = 1, visits = 0, best = -1;
        for (int d = 1; d <= fit; ++d) {
            frac *= near[d - 1];
            visits += kVisit * std::min(std::pow(3.0, d), 1 + n * frac);
            const double cost = visits + n * frac / 2;
            if (best < 0 || cost < best) {
                best = cost;
                g.dims = d;
            }
        }
    }
    g.dims = std::max(g.dims, 1);
    int shift = 0;
    for (int d = g.dims - 1; d >= 0; --d) {
        const int b = fieldBits(g.hi[d] - g.lo[d] + 1, g.fine);
        g.shift[d] = shift;
        g.mask[d] = (uint64_t{1} << b) - 1;
        shift += b;
    }
    return g;
}

// One thread's share of a search over objects laid out in cell order: `vec` and `loc` by
// position, `order` back to the objects' numbers for the exact distance.
struct Scan {
    const FastObjects& o;
    const int64_t* loc;
    const int64_t* order;
    double margin;
    Collector& collector;
    double best;
    int64_t tests = 0, dists = 0;

    float limit2() const {
        const double limit = best + margin;
        return static_cast<float>(limit * limit);
    }
    // An admissible pair within the bound: measured and offered.
    static float hit(void* context, int64_t p, int64_t q) {
        Scan& s = *static_cast<Scan*>(context);
        ++s.dists;
        // Lower location first, as the front-ends print a pair.
        s.collector.offer(s.o.distance(s.order[p], s.order[q], s.best),
                          std::min(s.loc[p], s.loc[q]), std::max(s.loc[p], s.loc[q]));
        s.best = s.collector.threshold();
        return s.limit2();
    }
};

// Appends the run [begin, end) to `runs`, joined to the last one when it follows it.
inline void addRun(std::vector<lanes::Run>& runs, int64_t begin, int64_t end) {
    if (begin >= end)
        return;
    if (!runs.empty() && runs.back().end == begin)
        runs.back().end = end;
    else
        runs.push_back({begin, end});
}

// Own objects of a cell searched as one work item: a crowded cell is shared out in slices.
constexpr int64_t kSlice = 256;
// In a team, the slices go in batches taken on demand, about this many per member: small enough
// that the members end together, large enough that the threshold exchange between batches is
// rare.
constexpr int64_t kBatchesPerMember = 256;
constexpr int64_t kMinBatch = 16;
// Objects of the neighbours tested against a slice at a time: 256 KiB of bound vectors.
constexpr int64_t kTile = 4096;
// A range of at most this many cells is searched for neighbours by looking at each.
constexpr int64_t kLinear = 16;

// The cells of a grid over objects: the objects in cell order (own objects of a cell before its
// guests), each cell's key, first object and first guest, the neighbours of a cell, and the
// slices of own objects that make the work items.
class CellIndex {
  public:
    // With `join`, the objects at or above the split are guests too.
    CellIndex(const FastObjects& o, const Shape& shape, int64_t home, bool join, int width,
              int threads)
        : shape_(shape), n_(o.size()) {
        cellsOf(o, home, join, threads);
        // The objects in cell order, so the pairs of two cells are read from two runs of memory,
        // in blocks of `width` for the lane kernel (the lanes past the last object far away).
        const int64_t blocks = (n_ + width - 1) / width;
        soa.assign(static_cast<size_t>(blocks) * width * kBoundDims, 1e30f);
        loc.resize(n_);
#pragma omp parallel for num_threads(threads) schedule(static) if (n_ >= kParallelObjects)
        for (int64_t p = 0; p < n_; ++p) {
            const float* v = o.v(order[p]);
            float* out = soa.data() + (p / width) * width * kBoundDims + p % width;
            for (int k = 0; k < kBoundDims; ++k)
                out[k * width] = v[k];
            loc[p] = o.loc[order[p]];
        }
        for (int64_t c = 0; c < cells; ++c)
            for (int64_t p = cellStart[c]; p < cellGuest[c]; p += kSlice)
                slices.emplace_back(c, p);
    }

    // The neighbours of cell c (every coordinate's index within one of c's) that follow it in key
    // order (so each cell pair meets once; only those with guests when own pairs are left out)
    // and, when there are guests, those before it that hold guests. A search coordinate by
    // coordinate: the keys of a prefix of coordinates form one run, and only runs that hold
    // cells are searched further.
    void neighbours(int64_t c, bool ownPairs, std::vector<int64_t>& later,
                    std::vector<int64_t>& earlier) const {
        later.clear();
        earlier.clear();
        descend(0, 0, cells, 0, 0, true, cellKey[c], ownPairs, later, earlier);
    }

    std::vector<int64_t> order;                 // object at each position in cell order
    std::vector<uint64_t> cellKey;              // per cell
    std::vector<int64_t> cellStart, cellGuest;  // first object, first guest (cellStart: + end)
    int64_t cells = 0;
    std::vector<float> soa;  // bound vectors by position, in the lane kernel's blocks
    std::vector<int64_t> loc;
    std::vector<std::pair<int64_t, int64_t>> slices;  // work items: (cell, first position)

  private:
    // Takes cell d, a neighbour of the cell of key k, if it pairs with it.
    void take(int64_t d, uint64_t k, bool ownPairs, std::vector<int64_t>& later,
              std::vector<int64_t>& earlier) const {
        const bool hasGuests = cellGuest[d] < cellStart[d + 1];
        if (cellKey[d] > k) {
            if (ownPairs || hasGuests)
                later.push_back(d);
        } else if (cellKey[d] < k && hasGuests)
            earlier.push_back(d);
    }

    // Cells [lo, hi) share the fields of coordinates before `level`, which set them `gap`
    // (squared, in cells) from key k's cell (`same`: the fields of k); takes those that are
    // neighbours: cells whose gap stays below fine^2, as a pair of objects in cells farther apart
    // is farther than the reach on these coordinates alone.
    void descend(int level, int64_t lo, int64_t hi, uint64_t prefix, int64_t gap, bool same,
                 uint64_t k, bool ownPairs, std::vector<int64_t>& later,
                 std::vector<int64_t>& earlier) const {
        const int64_t fine = shape_.fine, limit = fine * fine;
        if (hi - lo <= kLinear) {
            for (int64_t d = lo; d < hi; ++d) {
                const uint64_t key = cellKey[d];
                int64_t g = gap;
                for (int l = level; l < shape_.dims && g < limit; ++l) {
                    const int64_t a = static_cast<int64_t>(shape_.field(key, l));
                    const int64_t b = static_cast<int64_t>(shape_.field(k, l));
                    const int64_t apart = std::max<int64_t>(0, std::abs(a - b) - 1);
                    g += apart * apart;
                }
                if (g < limit)
                    take(d, k, ownPairs, later, earlier);
            }
            return;
        }
        const int s = shape_.shift[level];
        const int64_t f = static_cast<int64_t>(shape_.field(k, level));  // at least fine
        const uint64_t* keys = cellKey.data();
        int64_t from = lo;
        for (int64_t v = f - fine; v <= f + fine && from < hi; ++v) {
            const int64_t apart = std::max<int64_t>(0, std::abs(v - f) - 1);
            const int64_t g = gap + apart * apart;
            const uint64_t start = prefix + (static_cast<uint64_t>(v) << s);
            const uint64_t end = prefix + (static_cast<uint64_t>(v + 1) << s);
            const int64_t a = std::lower_bound(keys + from, keys + hi, start) - keys;
            const int64_t b = std::lower_bound(keys + a, keys + hi, end) - keys;
            from = b;
            if (a == b || g >= limit || (same && v < f && !guests_))
                continue;  // no cells, too far, or only cells before k's
            if (level + 1 == shape_.dims) {
                for (int64_t d = a; d < b; ++d)
                    take(d, k, ownPairs, later, earlier);
            } else
                descend(level + 1, a, b, start, g, same && v == f, k, ownPairs, later, earlier);
        }
    }

    // The cells from each object's key (the keys are let go before the copies in cell order
    // are made).
    void cellsOf(const FastObjects& o, int64_t home, bool join, int threads) {
        const auto guest = [&](int64_t i) { return i >= home || (join && o.loc[i] >= o.split); };
        // (key, guest flag and object): own objects of a cell before its guests.
        std::vector<std::pair<uint64_t, uint64_t>> keyed(n_);
#pragma omp parallel for num_threads(threads) schedule(static) if (n_ >= kParallelObjects)
        for (int64_t i = 0; i < n_; ++i)
            keyed[i] = {shape_.key(o.v(i)),
                        (static_cast<uint64_t>(guest(i)) << 63) | static_cast<uint64_t>(i)};
        parallelSort(keyed.begin(), keyed.end(), std::less<>(), threads);
        order.resize(n_);
        for (int64_t p = 0; p < n_; ++p) {
            order[p] = static_cast<int64_t>(keyed[p].second & ~(uint64_t{1} << 63));
            if (p == 0 || keyed[p].first != keyed[p - 1].first) {
                cellKey.push_back(keyed[p].first);
                cellStart.push_back(p);
                cellGuest.push_back(-1);
            }
            if ((keyed[p].second >> 63) && cellGuest.back() < 0)
                cellGuest.back() = p;
        }
        cellStart.push_back(n_);
        cells = static_cast<int64_t>(cellKey.size());
        for (int64_t c = 0; c < cells; ++c)
            if (cellGuest[c] < 0)
                cellGuest[c] = cellStart[c + 1];
        guests_ = home < n_ || join;
    }

    Shape shape_;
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
    const Shape shape = shapeOf(o, pass.width, pass.dims, pass.neighbours ? pass.fine : 1, threads);
    const lanes::Kernel& kernel = lanes::kernel(o.tuning.lanes);
    const CellIndex grid(o, shape, pass.home, join, kernel.width, threads);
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
            Scan scan{o,      grid.loc.data(), grid.order.data(),
                      margin, collector,       collector.threshold()};
            const lanes::Admit admit{grid.loc.data(), clear, o.split};
            std::vector<int64_t> later, earlier;
            std::vector<lanes::Run> runs, tile;
#pragma omp for schedule(dynamic, 1)
            for (int64_t it = b0; it < b1; ++it) {
                if (collector.cancelled())
                    continue;
                const auto [c, first] = grid.slices[it];
                scan.best = collector.threshold();  // what the other threads found meanwhile
                if (pass.neighbours)
                    grid.neighbours(c, ownPairs, later, earlier);
                const int64_t own = grid.cellGuest[c], end = grid.cellStart[c + 1];
                const int64_t last = std::min(first + kSlice, own);
                // The runs of every object of the slice but the first, its own cell's.
                runs.assign(1, {0, 0});
                for (const int64_t d : later)
                    addRun(runs, ownPairs ? grid.cellStart[d] : grid.cellGuest[d],
                           grid.cellStart[d + 1]);
                for (const int64_t d : earlier)
                    addRun(runs, grid.cellGuest[d], grid.cellStart[d + 1]);
                float limit2 = scan.limit2();
                for (int64_t p = first; p < last; ++p) {
                    const lanes::Run same{ownPairs ? p + 1 : own, end};
                    scan.tests +=
                        kernel.scan(grid.soa.data(), p, &same, 1, admit, limit2, Scan::hit, &scan);
                }
                // The neighbours' runs in tiles that stay in cache while every object of the
                // slice is tested against them.
                for (size_t r0 = 1; r0 < runs.size();) {
                    tile.clear();
                    int64_t held = 0;
                    for (; r0 < runs.size() && held < kTile; ++r0) {
                        const int64_t b = runs[r0].begin,
                                      e = std::min(runs[r0].end, b + kTile - held);
                        tile.push_back({b, e});
                        held += e - b;
                        if (e < runs[r0].end) {
                            runs[r0].begin = e;
                            break;
                        }
                    }
                    for (int64_t p = first; p < last; ++p)
                        scan.tests += kernel.scan(grid.soa.data(), p, tile.data(),
                                                  static_cast<int64_t>(tile.size()), admit, limit2,
                                                  Scan::hit, &scan);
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
