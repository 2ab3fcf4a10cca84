#include "grid_search.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "lane_scan.h"
#include "motif/clock.h"
#include "motif/parallel_error.h"
#include "pair_scan.h"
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

// The box of some bound vectors.
struct Box {
    float lo[kBoundDims], hi[kBoundDims];

    static Box empty() {
        Box b;
        std::fill(b.lo, b.lo + kBoundDims, std::numeric_limits<float>::infinity());
        std::fill(b.hi, b.hi + kBoundDims, -std::numeric_limits<float>::infinity());
        return b;
    }
    void add(const float* v) {
        for (int k = 0; k < kBoundDims; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    int widest() const {
        int d = 0;
        for (int k = 1; k < kBoundDims; ++k)
            if (hi[k] - lo[k] > hi[d] - lo[d])
                d = k;
        return d;
    }
};

typedef float Quad __attribute__((vector_size(16)));

// Whether two boxes lie farther apart than `limit2` (squared, the lane kernel's limit): the
// gaps of their float corners are no more than the float differences of any two bound vectors
// they hold; the caller leaves room for the rounding of the sum.
inline bool apart(const Box& a, const Box& b, float limit2) {
    static_assert(kBoundDims % 4 == 0);
    const Quad zero = {};
    Quad sum = zero;
    for (int k = 0; k < kBoundDims; k += 4) {
        Quad alo, ahi, blo, bhi;
        std::memcpy(&alo, a.lo + k, sizeof alo);
        std::memcpy(&ahi, a.hi + k, sizeof ahi);
        std::memcpy(&blo, b.lo + k, sizeof blo);
        std::memcpy(&bhi, b.hi + k, sizeof bhi);
        const Quad u = blo - ahi, v = alo - bhi;
        Quad g = u > v ? u : v;
        g = g > zero ? g : zero;
        sum += g * g;
    }
    return sum[0] + sum[1] + sum[2] + sum[3] > limit2;
}

// An object's cell key and its guest flag (bit 63) and number: sorted, a cell's own objects
// come before its guests.
struct Keyed {
    uint64_t key, tag;
    bool operator<(const Keyed& b) const { return key < b.key || (key == b.key && tag < b.tag); }
};

// A bound vector and its object, moved as one while a cell's blocks are ordered.
struct Rec {
    float v[kBoundDims];
    int64_t id;
};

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
    int bits(int d) const { return std::popcount(mask[d]); }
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

// Own objects of a cell searched as one work item: a crowded cell is shared out in slices.
constexpr int64_t kSlice = 256;
// Own objects of a run of cells searched as one work item (a cell holding more is sliced).
constexpr int64_t kItem = 1024;
// In a team, the items go in batches taken on demand, about this many per member: small enough
// that the members end together, large enough that the threshold exchange between batches is
// rare.
constexpr int64_t kBatchesPerMember = 256;
constexpr int64_t kMinBatch = 16;
// A range of at most this many cells is searched for neighbours by looking at each.
constexpr int64_t kLinear = 16;

// The cells of a grid over objects: the objects in cell order (own objects of a cell before its
// guests), each cell's key, first object and first guest, the neighbours of a cell, and the
// slices of own objects that make the work items.
class CellIndex {
  public:
    // With `join`, the objects at or above the split are guests too.
    // With `blocks`, each cell's own objects and its guests start a block of the lane kernel,
    // each ordered so that its blocks hold near objects, and every block gets the box of its
    // objects' bound vectors.
    CellIndex(const FastObjects& o, const Shape& shape, int64_t home, bool join, int width,
              bool blocks, int threads)
        : shape_(shape), n_(o.size()), width_(width) {
        cellsOf(o, home, join, threads);
        cellEnd.assign(cellStart.begin() + 1, cellStart.end());
        cellOwnEnd = cellGuest;
        if (blocks)
            padBlocks(threads);
        // The objects in cell order, so the pairs of two cells are read from two runs of memory,
        // in blocks of `width` for the lane kernel (the lanes past the last object far away).
        const int64_t size = static_cast<int64_t>(order.size());
        const int64_t count = (size + width - 1) / width;
        soa.resize(static_cast<size_t>(count) * width * kBoundDims);
        loc.resize(static_cast<size_t>(size));
#pragma omp parallel for num_threads(threads) schedule(static) if (size >= kParallelObjects)
        for (int64_t b = 0; b < count; ++b)
            for (int64_t p = b * width; p < (b + 1) * width; ++p) {
                const int64_t i = p < size ? order[p] : -1;
                float* out = soa.data() + b * width * kBoundDims + p % width;
                for (int k = 0; k < kBoundDims; ++k)
                    out[k * width] = i >= 0 ? o.v(i)[k] : 1e30f;
                if (p < size)
                    loc[p] = i >= 0 ? o.loc[i] : std::numeric_limits<int64_t>::min() / 4;
            }
        if (blocks) {
            sortBlocks(o, threads);
            box.resize(static_cast<size_t>(count));
#pragma omp parallel for num_threads(threads) schedule(static) if (size >= kParallelObjects)
            for (int64_t b = 0; b < count; ++b) {
                box[b] = Box::empty();
                for (int64_t p = b * width; p < std::min(size, (b + 1) * width); ++p)
                    if (order[p] >= 0)
                        box[b].add(o.v(order[p]));
            }
        }
        // Work items: runs of cells holding about kItem own objects, or a slice of a crowded cell.
        int64_t from = -1, held = 0;
        for (int64_t c = 0; c < cells; ++c) {
            const int64_t own = cellOwnEnd[c] - cellStart[c];
            if (own > kItem) {
                if (from >= 0)
                    items.push_back({from, c, -1});
                from = -1, held = 0;
                for (int64_t p = cellStart[c]; p < cellOwnEnd[c]; p += kSlice)
                    items.push_back({c, c + 1, p});
                continue;
            }
            if (from < 0)
                from = c;
            held += own;
            if (held >= kItem) {
                items.push_back({from, c + 1, -1});
                from = -1, held = 0;
            }
        }
        if (from >= 0)
            items.push_back({from, cells, -1});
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

    // A range of cells sharing the fields of the coordinates before a level, `gap` (squared, in
    // cells) from the cells of a group.
    struct Near {
        int64_t lo, hi, gap;
    };
    // Scratch of a walk: the ranges near the current group at each level.
    using Scratch = std::vector<std::vector<Near>>;

    // The neighbours of every cell of [clo, chi) that holds own objects, found for the cells
    // sharing a prefix of coordinates at once: the ranges of cells near a group of cells are
    // narrowed coordinate by coordinate as the group is, so the search is shared by all the
    // cells of the group. Calls visit(c, later, earlier) with the lists of neighbours().
    template <typename Visit>
    void walk(int64_t clo, int64_t chi, bool ownPairs, Scratch& near, std::vector<int64_t>& later,
              std::vector<int64_t>& earlier, Visit&& visit) const {
        near.resize(static_cast<size_t>(shape_.dims + 1));
        near[0].assign(1, {0, cells, 0});
        level(0, clo, chi, ownPairs, near, later, earlier, visit);
    }

    RawVector<int64_t> order;       // object at each position in cell order (-1: none)
    std::vector<uint64_t> cellKey;  // per cell
    // Per cell: the positions of its first own object, the end of its own objects, its first
    // guest and its end (with blocks, the ends of blocks of own objects or guests are padding).
    std::vector<int64_t> cellStart, cellOwnEnd, cellGuest, cellEnd;
    RawVector<Box> box;  // with blocks, of each block's objects
    int64_t cells = 0;
    RawVector<float> soa;  // bound vectors by position, in the lane kernel's blocks
    RawVector<int64_t> loc;
    // A work item: the cells [clo, chi), or when `first` is not negative the slice of cell clo's
    // own objects from position `first` on.
    struct Item {
        int64_t clo, chi, first;
    };
    std::vector<Item> items;

  private:
    // Takes cell d, a neighbour of the cell of key k, if it pairs with it.
    void take(int64_t d, uint64_t k, bool ownPairs, std::vector<int64_t>& later,
              std::vector<int64_t>& earlier) const {
        const bool hasGuests = cellGuest[d] < cellEnd[d];
        if (cellKey[d] > k) {
            if (ownPairs || hasGuests)
                later.push_back(d);
        } else if (cellKey[d] < k && hasGuests)
            earlier.push_back(d);
    }

    template <typename Visit>
    void level(int l, int64_t glo, int64_t ghi, bool ownPairs, Scratch& near,
               std::vector<int64_t>& later, std::vector<int64_t>& earlier, Visit& visit) const {
        if (l == shape_.dims) {
            // One cell: its key is the whole group's.
            const int64_t c = glo;
            if (cellOwnEnd[c] == cellStart[c])
                return;  // no own objects
            later.clear();
            earlier.clear();
            for (const Near& r : near[l])
                for (int64_t d = r.lo; d < r.hi; ++d)
                    if (d != c)
                        take(d, cellKey[c], ownPairs, later, earlier);
            visit(c, later, earlier);
            return;
        }
        const int64_t fine = shape_.fine, limit = fine * fine;
        const int s = shape_.shift[l];
        const uint64_t* keys = cellKey.data();
        std::vector<Near>& next = near[l + 1];
        for (int64_t a = glo; a < ghi;) {
            // The child group of the cells whose field l is f.
            const int64_t f = static_cast<int64_t>(shape_.field(keys[a], l));
            const uint64_t childEnd = (keys[a] >> s << s) + (uint64_t{1} << s);
            const int64_t b = std::lower_bound(keys + a, keys + ghi, childEnd) - keys;
            next.clear();
            for (const Near& r : near[l]) {
                if (!guests_ && r.hi <= a)
                    continue;  // only cells before the group's, which pair with it from there
                if (r.hi - r.lo <= kLinear) {
                    for (int64_t d = r.lo; d < r.hi; ++d) {
                        const int64_t v = static_cast<int64_t>(shape_.field(keys[d], l));
                        const int64_t apart = std::max<int64_t>(0, std::abs(v - f) - 1);
                        const int64_t g = r.gap + apart * apart;
                        if (g >= limit)
                            continue;
                        if (!next.empty() && next.back().hi == d && next.back().gap == g &&
                            shape_.field(keys[next.back().lo], l) == static_cast<uint64_t>(v))
                            ++next.back().hi;
                        else
                            next.push_back({d, d + 1, g});
                    }
                    continue;
                }
                const uint64_t prefix = keys[r.lo] >> (s + shape_.bits(l)) << (s + shape_.bits(l));
                int64_t from = r.lo;
                for (int64_t v = std::max<int64_t>(0, f - fine); v <= f + fine && from < r.hi;
                     ++v) {
                    const int64_t apart = std::max<int64_t>(0, std::abs(v - f) - 1);
                    const int64_t g = r.gap + apart * apart;
                    const uint64_t start = prefix + (static_cast<uint64_t>(v) << s);
                    const uint64_t end = prefix + (static_cast<uint64_t>(v + 1) << s);
                    const int64_t x = std::lower_bound(keys + from, keys + r.hi, start) - keys;
                    const int64_t y = std::lower_bound(keys + x, keys + r.hi, end) - keys;
                    from = y;
                    if (x < y && g < limit)
                        next.push_back({x, y, g});
                }
            }
            level(l + 1, a, b, ownPairs, near, later, earlier, visit);
            a = b;
        }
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
        const auto guest = [&](int64_t i) {
            return i >= home || (join && o.loc[i] >= o.pairs.split);
        };
        // (key, guest flag and object): own objects of a cell before its guests.
        RawVector<Keyed> keyed(static_cast<size_t>(n_));
#pragma omp parallel for num_threads(threads) schedule(static) if (n_ >= kParallelObjects)
        for (int64_t i = 0; i < n_; ++i)
            keyed[i] = Keyed{shape_.key(o.v(i)),
                             (static_cast<uint64_t>(guest(i)) << 63) | static_cast<uint64_t>(i)};
        parallelSort(keyed.begin(), keyed.end(), std::less<>(), threads);
        // The cells: where the key changes, counted in parts and filled in parallel.
        order.resize(n_);
        const int parts = n_ >= kParallelObjects ? std::max(threads, 1) : 1;
        std::vector<int64_t> firstCell(static_cast<size_t>(parts) + 1, 0);
        const auto starts = [&](int64_t p) { return p == 0 || keyed[p].key != keyed[p - 1].key; };
        ParallelError failure;  // of the tables' allocation
#pragma omp parallel num_threads(parts) if (parts > 1)
        {
            const int t = omp_get_thread_num();
            const int64_t p0 = n_ * t / parts, p1 = n_ * (t + 1) / parts;
            int64_t count = 0;
            for (int64_t p = p0; p < p1; ++p) {
                order[p] = static_cast<int64_t>(keyed[p].tag & ~(uint64_t{1} << 63));
                count += starts(p);
            }
            firstCell[t + 1] = count;
#pragma omp barrier
#pragma omp single
            failure.run([&] {
                for (int k = 0; k < parts; ++k)
                    firstCell[k + 1] += firstCell[k];
                cells = firstCell[parts];
                cellKey.resize(static_cast<size_t>(cells));
                cellStart.resize(static_cast<size_t>(cells) + 1);
                cellGuest.assign(static_cast<size_t>(cells), -1);
                cellStart[cells] = n_;
            });
            int64_t c = firstCell[t] - 1;
            for (int64_t p = p0; p < p1 && !failure.failed(); ++p) {
                if (starts(p)) {
                    ++c;
                    cellKey[c] = keyed[p].key;
                    cellStart[c] = p;
                }
                // The first guest of a cell, which may lie in a later part than its start.
                if ((keyed[p].tag >> 63) && (p == 0 || starts(p) || !(keyed[p - 1].tag >> 63)))
                    cellGuest[c] = p;
            }
        }
        failure.rethrow();
#pragma omp parallel for num_threads(threads) schedule(static) if (cells >= kParallelObjects)
        for (int64_t c = 0; c < cells; ++c)
            if (cellGuest[c] < 0)
                cellGuest[c] = cellStart[c + 1];
        guests_ = home < n_ || join;
    }

    // Moves each cell's own objects and its guests to the start of a block when they fill one
    // (order -1 between).
    void padBlocks(int threads) {
        const int64_t w = width_;
        const auto up = [w](int64_t p) { return (p + w - 1) / w * w; };
        std::vector<int64_t> start(static_cast<size_t>(cells) + 1);
        int64_t at = 0;
        // A part of a block or more starts a block; smaller ones share blocks (so that sparse
        // cells do not fill memory with padding).
        const auto place = [&](int64_t at, int64_t count) { return count >= w ? up(at) : at; };
        std::vector<int64_t> guestAt(static_cast<size_t>(cells));
        for (int64_t c = 0; c < cells; ++c) {
            const int64_t own = cellGuest[c] - cellStart[c], guests = cellEnd[c] - cellGuest[c];
            start[c] = place(at, own);
            guestAt[c] = place(start[c] + own, guests);
            at = guestAt[c] + guests;
        }
        at = up(at);
        start[cells] = at;
        RawVector<int64_t> padded(static_cast<size_t>(at));
#pragma omp parallel for num_threads(threads) schedule(static) if (at >= kParallelObjects)
        for (int64_t p = 0; p < at; ++p)
            padded[p] = -1;
#pragma omp parallel for num_threads(threads) schedule(static) if (cells >= 1024)
        for (int64_t c = 0; c < cells; ++c) {
            const int64_t own = cellGuest[c] - cellStart[c], guests = cellEnd[c] - cellGuest[c];
            const int64_t g = guestAt[c];
            std::copy_n(order.begin() + cellStart[c], own, padded.begin() + start[c]);
            std::copy_n(order.begin() + cellGuest[c], guests, padded.begin() + g);
            cellStart[c] = start[c];
            cellOwnEnd[c] = start[c] + own;
            cellGuest[c] = g;
            cellEnd[c] = g + guests;
        }
        cellStart[cells] = at;
        order.swap(padded);
    }

    // Orders the own objects and the guests of each cell so that each block holds near objects:
    // split at the median of the widest coordinate, in whole blocks, down to single blocks.
    void sortBlocks(const FastObjects& o, int threads) {
        ParallelError failure;  // of the records' allocation
#pragma omp parallel num_threads(threads) if (n_ >= kParallelObjects)
        {
            std::vector<Rec> recs;
#pragma omp for schedule(dynamic, 64)
            for (int64_t c = 0; c < cells; ++c)
                failure.run([&] { sortCell(o, c, recs); });
        }
        failure.rethrow();
    }
    // Orders the own objects and the guests of cell c (`recs` is scratch).
    void sortCell(const FastObjects& o, int64_t c, std::vector<Rec>& recs) {
        for (const auto& [b, e] :
             {std::pair{cellStart[c], cellOwnEnd[c]}, std::pair{cellGuest[c], cellEnd[c]}}) {
            if (e - b <= width_)
                continue;
            recs.resize(static_cast<size_t>(e - b));
            for (int64_t p = b; p < e; ++p) {
                std::copy_n(o.v(order[p]), kBoundDims, recs[p - b].v);
                recs[p - b].id = order[p];
            }
            split(recs.data(), 0, e - b, b);
            for (int64_t p = b; p < e; ++p) {
                const Rec& r = recs[p - b];
                order[p] = r.id;
                loc[p] = o.loc[r.id];
                float* out = soa.data() + (p / width_) * width_ * kBoundDims + p % width_;
                for (int k = 0; k < kBoundDims; ++k)
                    out[k * width_] = r.v[k];
            }
        }
    }
    // Records [lo, hi) of positions base + lo on, split at the block boundary nearest their
    // median until each lies within one block.
    void split(Rec* r, int64_t lo, int64_t hi, int64_t base) const {
        const int64_t w = width_, first = (base + lo) / w + 1, last = (base + hi - 1) / w;
        if (first > last)
            return;  // within one block
        Box b = Box::empty();
        for (int64_t i = lo; i < hi; ++i)
            b.add(r[i].v);
        const int d = b.widest();
        const int64_t mid = std::clamp((base + (lo + hi) / 2 + w / 2) / w, first, last) * w - base;
        std::nth_element(r + lo, r + mid, r + hi,
                         [d](const Rec& x, const Rec& y) { return x.v[d] < y.v[d]; });
        split(r, lo, mid, base);
        split(r, mid, hi, base);
    }

    Shape shape_;
    int64_t n_;
    int64_t width_;
    bool guests_ = false;
};

}  // namespace

void gridSearch(const FastObjects& o, const GridPass& pass, double margin, Collector& collector,
                int threads, Team& team, GridCounts& counts) {
    const double t0 = nowMs();
    // A join in memory: the objects of one side own the cells, those of the other are guests,
    // so no pair of one side is ever tested.
    const bool join = o.pairs.split > 0 && pass.home >= o.size();
    const bool ownPairs = pass.ownPairs && !join;
    const Shape shape = shapeOf(o, pass.width, pass.dims, pass.neighbours ? pass.fine : 1, threads);
    const lanes::Kernel& kernel = lanes::kernel(o.tuning.lanes);
    // Boxes of blocks in the full search (the same-cell pairs of narrow cells are few).
    const bool boxes = o.tuning.boxes != 0 && pass.neighbours;
    const CellIndex grid(o, shape, pass.home, join, kernel.width, boxes, threads);
    const double t1 = nowMs();
    // Alone, one batch of every slice; in a team, batches taken on demand, with the threshold
    // exchanged between them.
    const int64_t total = static_cast<int64_t>(grid.items.size());
    const int64_t batch = team.distributed()
                              ? std::max(kMinBatch, total / (kBatchesPerMember * team.size()) + 1)
                              : total + 1;
    int64_t tests = 0, dists = 0;
    if (pass.stage)
        collector.startWork(pass.stage, total);
    Team::Share share = team.share();
    // What a thread throws (an exact distance reading values that changed, an allocation) ends
    // the others' work and is thrown again after the region.
    ParallelError failure;
    for (int64_t b0 = 0; b0 < total; b0 += batch) {
        if (!share.take())
            continue;
        exchangeBest(team, collector);
        const int64_t b1 = std::min(total, b0 + batch);
#pragma omp parallel num_threads(threads) reduction(+ : tests, dists) if (b1 - b0 > 1)
        {
            PairScan scan{o,      grid.loc.data(), grid.order.data(),
                          margin, collector,       collector.threshold()};
            const lanes::Admit admit{grid.loc.data(), o.pairs};
            std::vector<int64_t> later, earlier;
            std::vector<lanes::Run> runs, tile;
            CellIndex::Scratch near;
            // Per own object of a slice, the runs of the blocks it is tested against.
            std::vector<std::vector<lanes::Run>> mine;
            failure.run([&] { mine.resize(boxes ? kSlice : 0); });
            const int64_t w = kernel.width;
            // The own objects of cell c from `first` on (a slice) against the cell and its
            // neighbours.
            const auto slice = [&](int64_t c, int64_t first) {
                const int64_t own = grid.cellOwnEnd[c], guest = grid.cellGuest[c],
                              end = grid.cellEnd[c];
                const int64_t last = std::min(first + kSlice, own);
                // The runs of every object of the slice but the first, its own cell's.
                runs.assign(1, {0, 0});
                for (const int64_t d : later)
                    addRun(runs, ownPairs ? grid.cellStart[d] : grid.cellGuest[d], grid.cellEnd[d]);
                for (const int64_t d : earlier)
                    addRun(runs, grid.cellGuest[d], grid.cellEnd[d]);
                float limit2 = scan.limit2();
                if (!boxes) {
                    for (int64_t p = first; p < last; ++p) {
                        const lanes::Run same{ownPairs ? p + 1 : own, end};
                        scan.tests += kernel.scan(grid.soa.data(), p, &same, 1, admit, limit2,
                                                  PairScan::hit, &scan);
                    }
                    // The neighbours' runs in tiles that stay in cache while every object of the
                    // slice is tested against them.
                    testInTiles(kernel, grid.soa.data(), first, last, runs, 1, admit, limit2, scan,
                                tile);
                    return;
                }
                // Block by block: an object is tested against a block only when its bound vector
                // lies within the limit of the block's box (and the boxes of the two blocks
                // within the limit of each other), with room for the rounding of the sums.
                const float room = boxLimit(limit2);
                for (int64_t p = first; p < last; ++p)
                    mine[p - first].clear();
                for (int64_t bx = first / w; bx * w < last; ++bx) {
                    const uint32_t valid = static_cast<uint32_t>(
                        ((uint64_t{1} << std::min(last - bx * w, w)) - 1) &
                        ~((uint64_t{1} << std::max<int64_t>(first - bx * w, 0)) - 1));
                    // The blocks of run [begin, end) near block bx.
                    const auto near = [&](int64_t begin, int64_t end) {
                        for (int64_t by = begin / w; by * w < end; ++by) {
                            if (apart(grid.box[bx], grid.box[by], room))
                                continue;
                            uint32_t m = valid & kernel.box(grid.soa.data(), bx * w,
                                                            grid.box[by].lo, grid.box[by].hi, room);
                            const int64_t lo = std::max(begin, by * w);
                            const int64_t hi = std::min(end, by * w + w);
                            while (m) {
                                const int64_t p = bx * w + __builtin_ctz(m);
                                m &= m - 1;
                                addRun(mine[p - first], lo, hi);
                            }
                        }
                    };
                    // Its own cell's later blocks of own objects, and its guests.
                    if (ownPairs)
                        near((bx + 1) * w, own);
                    near(guest, end);
                    for (size_t r = 1; r < runs.size(); ++r)
                        near(runs[r].begin, runs[r].end);
                }
                for (int64_t p = first; p < last; ++p) {
                    if (ownPairs) {
                        const lanes::Run same{p + 1, std::min(own, (p / w + 1) * w)};
                        scan.tests += kernel.scan(grid.soa.data(), p, &same, 1, admit, limit2,
                                                  PairScan::hit, &scan);
                    }
                    const std::vector<lanes::Run>& its = mine[p - first];
                    scan.tests += kernel.scan(grid.soa.data(), p, its.data(),
                                              static_cast<int64_t>(its.size()), admit, limit2,
                                              PairScan::hit, &scan);
                }
            };
#pragma omp for schedule(dynamic, 1)
            for (int64_t it = b0; it < b1; ++it) {
                if (collector.cancelled())
                    continue;
                failure.run([&] {
                    const CellIndex::Item item = grid.items[it];
                    scan.best = collector.threshold();  // what the other threads found meanwhile
                    const auto cell = [&](int64_t c, const std::vector<int64_t>&,
                                          const std::vector<int64_t>&) {
                        if (item.first >= 0)
                            slice(c, item.first);
                        else
                            for (int64_t p = grid.cellStart[c]; p < grid.cellOwnEnd[c]; p += kSlice)
                                slice(c, p);
                    };
                    if (pass.neighbours)
                        grid.walk(item.clo, item.chi, ownPairs, near, later, earlier, cell);
                    else {
                        later.clear();
                        earlier.clear();
                        for (int64_t c = item.clo; c < item.chi; ++c)
                            cell(c, later, earlier);
                    }
                });
                if (pass.stage)
                    collector.worked();
            }
            tests += scan.tests;
            dists += scan.dists;
        }
        failure.rethrow();
    }
    agreeBest(team, collector);
    counts.tests += tests;
    counts.dists += dists;
    counts.build += (t1 - t0) / 1000;
    counts.scan += (nowMs() - t1) / 1000;
}

}  // namespace motif
