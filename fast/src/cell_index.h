#pragma once

// The cell index of the grid search: a grid's shape over the bound coordinates, the objects in
// cell order laid out for the lane kernel, and the walk that finds each cell's neighbours.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "motif/fast_search.h"
#include "motif/raw_vector.h"

namespace motif::grid {

// Grid coordinates: bound coordinates 1 to dims (coordinate 0, the mean of the segment means, is
// near 0 for every z-normalised object). Each coordinate's cell index is clamped into the range
// the objects span and packed into a field of a 64-bit key, the first coordinate highest, so that
// the keys sorted list the cells coordinate by coordinate. A clamped cell only holds more objects,
// never loses a pair.
constexpr int kMaxGridDims = kBoundDims - 1;
constexpr int kKeyBits = 63;    // a field's end stays within the key
constexpr int kFieldBits = 16;  // at most this many bits a coordinate

// Own objects of a cell searched as one work item: a crowded cell is shared out in slices.
constexpr int64_t kSlice = 256;
// Own objects of a run of cells searched as one work item (a cell holding more is sliced).
constexpr int64_t kItem = 1024;
// A range of at most this many cells is searched for neighbours by looking at each.
constexpr int64_t kLinear = 16;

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

// The grid's shape for cells `width` wide: each coordinate's range of cells, and the number of
// coordinates (`dims`, or when 0 the one a cost model finds cheapest: a pair of neighbouring
// cells on d coordinates costs a bound test, each coordinate adds a level of the search for
// neighbours; the fraction of pairs neighbouring on a coordinate comes from a sample).
Shape shapeOf(const FastObjects& o, double reach, int dims, int fine, int threads);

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
              bool blocks, int threads);

    // The neighbours of cell c (every coordinate's index within one of c's) that follow it in key
    // order (so each cell pair meets once; only those with guests when own pairs are left out)
    // and, when there are guests, those before it that hold guests. A search coordinate by
    // coordinate: the keys of a prefix of coordinates form one run, and only runs that hold
    // cells are searched further.
    void neighbours(int64_t c, bool ownPairs, std::vector<int64_t>& later,
                    std::vector<int64_t>& earlier) const;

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
                 std::vector<int64_t>& earlier) const;

    // The cells from each object's key (the keys are let go before the copies in cell order
    // are made).
    void cellsOf(const FastObjects& o, int64_t home, bool join, int threads);
    // The bound vectors and locations of the objects in cell order, in blocks of the lane
    // kernel's width (the lanes past the last object far away).
    void layOut(const FastObjects& o, int threads);
    // The box of each block's objects.
    void boxBlocks(const FastObjects& o, int threads);
    // The work items: runs of cells holding about kItem own objects, or a slice of a crowded
    // cell.
    void makeItems();
    // Moves each cell's own objects and its guests to the start of a block when they fill one
    // (order -1 between).
    void padBlocks(int threads);
    // Orders the own objects and the guests of each cell so that each block holds near objects:
    // split at the median of the widest coordinate, in whole blocks, down to single blocks.
    void sortBlocks(const FastObjects& o, int threads);
    // Orders the own objects and the guests of cell c (`recs` is scratch).
    void sortCell(const FastObjects& o, int64_t c, std::vector<Rec>& recs);
    // Records [lo, hi) of positions base + lo on, split at the block boundary nearest their
    // median until each lies within one block.
    void split(Rec* r, int64_t lo, int64_t hi, int64_t base) const;

    Shape shape_;
    int64_t n_;
    int64_t width_;
    bool guests_ = false;
};

}  // namespace motif::grid
