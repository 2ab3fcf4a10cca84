#include "cell_index.h"

#include <omp.h>

#include <cmath>
#include <functional>
#include <utility>

#include "motif/parallel_error.h"
#include "parallel_sort.h"

namespace motif::grid {
namespace {

// Objects sampled for the fraction of pairs in neighbouring cells.
constexpr int64_t kSampled = 2048;

// An object's cell key and its guest flag (bit 63) and number: sorted, a cell's own objects
// come before its guests.
struct Keyed {
    uint64_t key, tag;
    bool operator<(const Keyed& b) const { return key < b.key || (key == b.key && tag < b.tag); }
};

// The number of bits of a field of `span` cells: values fine to span + fine - 1, and the
// neighbours' from 0 to span + 2 fine - 1 (the end of the last one may carry into the next field).
int fieldBits(int64_t span, int fine) {
    return static_cast<int>(std::bit_width(static_cast<uint64_t>(span + 2 * fine - 1)));
}

// The least and the largest value of each grid coordinate over the objects.
void coordinateRanges(const FastObjects& o, int threads, float* mn, float* mx) {
    const int64_t n = o.size();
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
}

// Each coordinate's range of cells of g.width over values [mn, mx], no wider than a field.
void cellRanges(const float* mn, const float* mx, Shape& g) {
    const double width = g.width;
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
}

// The number of coordinates, up to `fit`, that the cost model finds cheapest (0 when none fit).
int cheapestDims(const FastObjects& o, const Shape& g, int fit) {
    const int64_t n = o.size();
    int dims = 0;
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
            dims = d;
        }
    }
    return dims;
}

}  // namespace

Shape shapeOf(const FastObjects& o, double reach, int dims, int fine, int threads) {
    Shape g;
    g.fine = std::max(fine, 1);
    g.width = reach / g.fine;
    float mn[kMaxGridDims], mx[kMaxGridDims];
    coordinateRanges(o, threads, mn, mx);
    cellRanges(mn, mx, g);
    // The most coordinates whose fields fit in the key.
    int fit = 0, bits = 0;
    while (fit < kMaxGridDims && bits + fieldBits(g.hi[fit] - g.lo[fit] + 1, g.fine) <= kKeyBits)
        bits += fieldBits(g.hi[fit] - g.lo[fit] + 1, g.fine), ++fit;
    g.dims = dims > 0 ? std::min(dims, fit) : cheapestDims(o, g, fit);
    g.dims = std::max(g.dims, 1);
    // The fields in the key, the last coordinate lowest.
    int shift = 0;
    for (int d = g.dims - 1; d >= 0; --d) {
        const int b = fieldBits(g.hi[d] - g.lo[d] + 1, g.fine);
        g.shift[d] = shift;
        g.mask[d] = (uint64_t{1} << b) - 1;
        shift += b;
    }
    return g;
}

CellIndex::CellIndex(const FastObjects& o, const Shape& shape, int64_t home, bool join, int width,
                     bool blocks, int threads)
    : shape_(shape), n_(o.size()), width_(width) {
    cellsOf(o, home, join, threads);
    cellEnd.assign(cellStart.begin() + 1, cellStart.end());
    cellOwnEnd = cellGuest;
    if (blocks)
        padBlocks(threads);
    layOut(o, threads);
    if (blocks) {
        sortBlocks(o, threads);
        boxBlocks(o, threads);
    }
    makeItems();
}

void CellIndex::layOut(const FastObjects& o, int threads) {
    // The objects in cell order, so the pairs of two cells are read from two runs of memory.
    const int64_t width = width_;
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
}

void CellIndex::boxBlocks(const FastObjects& o, int threads) {
    const int64_t width = width_;
    const int64_t size = static_cast<int64_t>(order.size());
    const int64_t count = (size + width - 1) / width;
    box.resize(static_cast<size_t>(count));
#pragma omp parallel for num_threads(threads) schedule(static) if (size >= kParallelObjects)
    for (int64_t b = 0; b < count; ++b) {
        box[b] = Box::empty();
        for (int64_t p = b * width; p < std::min(size, (b + 1) * width); ++p)
            if (order[p] >= 0)
                box[b].add(o.v(order[p]));
    }
}

void CellIndex::makeItems() {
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

void CellIndex::neighbours(int64_t c, bool ownPairs, std::vector<int64_t>& later,
                           std::vector<int64_t>& earlier) const {
    later.clear();
    earlier.clear();
    descend(0, 0, cells, 0, 0, true, cellKey[c], ownPairs, later, earlier);
}

void CellIndex::descend(int level, int64_t lo, int64_t hi, uint64_t prefix, int64_t gap, bool same,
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

void CellIndex::cellsOf(const FastObjects& o, int64_t home, bool join, int threads) {
    const auto guest = [&](int64_t i) { return i >= home || (join && o.loc[i] >= o.pairs.split); };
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

void CellIndex::padBlocks(int threads) {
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

void CellIndex::sortBlocks(const FastObjects& o, int threads) {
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

void CellIndex::sortCell(const FastObjects& o, int64_t c, std::vector<Rec>& recs) {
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

void CellIndex::split(Rec* r, int64_t lo, int64_t hi, int64_t base) const {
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

}  // namespace motif::grid
