// The k-channel motifs of a series of several channels: the single-channel motifs of each
// channel give every k a first best, then a sweep over the admissible pairs of windows rules out
// boxes of windows (of 4096, 256 and 16 windows against the box of a block of 16 rows) and then
// pairs by the mean of the k smallest of their per-channel bound-vector bounds; the pairs left
// are measured exactly in their channels.
#include "motif/channels.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "motif/clock.h"
#include "motif/collector.h"
#include "motif/error.h"
#include "motif/fast_search.h"
#include "motif/object_set.h"
#include "motif/team.h"
#include "motif/znorm.h"

namespace motif {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Channels a search takes: a window's channels that are objects are the bits of one word.
constexpr int kMaxChannels = 64;
// Room for the rounding of sums of bounds and of the exact distances of a pair: a pair is ruled
// out only when its bound exceeds what it must beat by more than this share.
constexpr double kSlack = 1e-12;

// The best pair found so far for one k.
struct Best {
    double value = kInf;
    int64_t i = -1, j = -1;
    uint64_t channels = 0;  // bit c: channel c gives it

    // Whether a pair of mean `v` at (i, j) comes before this one.
    bool beatenBy(double v, int64_t pi, int64_t pj) const {
        return v < value || (v == value && (pi < i || (pi == i && pj < j)));
    }
    void offer(const Best& o) {
        if (o.i >= 0 && beatenBy(o.value, o.i, o.j))
            *this = o;
    }
};

// Windows a block of bound vectors holds: coordinate k of its windows side by side, so that the
// bounds of a window against a block are one loop over lanes.
constexpr int kBlock = 16;

// Every window's statistics and bound vector in each channel, and the channels in which it is
// an object.
struct Windows {
    int64_t count = 0, blocks = 0;
    int channels = 0;
    std::vector<WindowStats> stats;  // [p * channels + c]
    // Channel c's block b, coordinate k, lane l: [((c * blocks + b) * kBoundDims + k) * kBlock
    // + l] (zero past the last window and for a window that is no object).
    std::vector<float> vec;
    std::vector<uint64_t> objects;  // bit c: the window is an object in channel c
    // Boxes of bound vectors, kBlock of them side by side as the windows of a block are: those
    // of the blocks (group g, coordinate k, lane l: block g * kBlock + l) and of the groups
    // (super s, lane l: group s * kBlock + l), per channel, over the windows that are objects
    // in it (+inf to -inf: no windows; 0 to 0: windows, none an object).
    int64_t groups = 0, supers = 0;
    std::vector<float> lo1, hi1, lo2, hi2;

    size_t at1(int c, int64_t g) const {
        return (static_cast<size_t>(c) * groups + g) * kBoundDims * kBlock;
    }
    size_t at2(int c, int64_t s) const {
        return (static_cast<size_t>(c) * supers + s) * kBoundDims * kBlock;
    }

    float* block(int c, int64_t b) {
        return vec.data() + (static_cast<size_t>(c) * blocks + b) * kBoundDims * kBlock;
    }
    const float* block(int c, int64_t b) const {
        return vec.data() + (static_cast<size_t>(c) * blocks + b) * kBoundDims * kBlock;
    }
    // Window p's bound vector in channel c into out (kBoundDims floats).
    void vector(int c, int64_t p, float* out) const {
        const float* b = block(c, p / kBlock);
        for (int k = 0; k < kBoundDims; ++k)
            out[k] = b[k * kBlock + p % kBlock];
    }
};

// How a channel's bound vectors are made for raw distances: less the channel's centre, zero
// where its values spread too far for float coordinates (see BoundFrame).
struct RawChannel {
    WindowStats shift;  // shift.normalized(v) is v - centre
    bool zero = false;
    double margin = 0;
};

RawChannel rawChannel(const double* x, int64_t count, int length) {
    ValueRange range;
    range.add(x, count);
    RawChannel r;
    r.shift.ref = range.centre();
    const double spread = range.spread();
    r.zero = !rawBoundsFit(length, spread);
    r.margin = r.zero ? 0 : rawBoundMargin(length, spread);
    return r;
}

// The boxes of the blocks and of the groups of `w`.
void boxes(Windows& w, int threads) {
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    w.groups = (w.blocks + kBlock - 1) / kBlock;
    w.supers = (w.groups + kBlock - 1) / kBlock;
    const size_t n1 = static_cast<size_t>(w.channels) * w.groups * kBoundDims * kBlock;
    const size_t n2 = static_cast<size_t>(w.channels) * w.supers * kBoundDims * kBlock;
    w.lo1.assign(n1, kInfF);
    w.hi1.assign(n1, -kInfF);
    w.lo2.assign(n2, kInfF);
    w.hi2.assign(n2, -kInfF);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t b = 0; b < w.blocks; ++b)
        for (int c = 0; c < w.channels; ++c) {
            float* lo = w.lo1.data() + w.at1(c, b / kBlock) + b % kBlock;
            float* hi = w.hi1.data() + w.at1(c, b / kBlock) + b % kBlock;
            const float* v = w.block(c, b);
            bool any = false;
            for (int64_t p = b * kBlock; p < std::min(w.count, (b + 1) * kBlock); ++p) {
                if (!(w.objects[p] >> c & 1))
                    continue;
                any = true;
                for (int k = 0; k < kBoundDims; ++k) {
                    const float u = v[k * kBlock + p % kBlock];
                    lo[k * kBlock] = std::min(lo[k * kBlock], u);
                    hi[k * kBlock] = std::max(hi[k * kBlock], u);
                }
            }
            if (!any)  // a finite box: a channel that is no object's may hold anything
                for (int k = 0; k < kBoundDims; ++k)
                    lo[k * kBlock] = hi[k * kBlock] = 0;
        }
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t g = 0; g < w.groups; ++g)
        for (int c = 0; c < w.channels; ++c) {
            float* lo = w.lo2.data() + w.at2(c, g / kBlock) + g % kBlock;
            float* hi = w.hi2.data() + w.at2(c, g / kBlock) + g % kBlock;
            for (int k = 0; k < kBoundDims; ++k)
                for (int l = 0; l < kBlock; ++l) {
                    lo[k * kBlock] = std::min(lo[k * kBlock], w.lo1[w.at1(c, g) + k * kBlock + l]);
                    hi[k * kBlock] = std::max(hi[k * kBlock], w.hi1[w.at1(c, g) + k * kBlock + l]);
                }
        }
}

// `raw` (one per channel, or empty): raw distances, every window of finite values an object.
Windows summarise(const std::vector<const double*>& x, int64_t windows, int length, int threads,
                  const std::vector<RawChannel>& raw) {
    Windows w;
    w.count = windows;
    w.blocks = (windows + kBlock - 1) / kBlock;
    w.channels = static_cast<int>(x.size());
    w.stats.resize(static_cast<size_t>(windows) * x.size());
    w.vec.assign(static_cast<size_t>(w.blocks) * x.size() * kBoundDims * kBlock, 0.0f);
    w.objects.assign(static_cast<size_t>(windows), 0);
    const BoundBasis basis(length);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t p = 0; p < windows; ++p) {
        for (int c = 0; c < w.channels; ++c) {
            WindowStats& s = w.stats[static_cast<size_t>(p) * w.channels + c];
            float v[kBoundDims] = {};
            if (raw.empty()) {
                if (!windowStats(x[c] + p, length, s))
                    continue;
                basis.projectRaw(x[c] + p, s, v);
            } else {
                s = WindowStats{};  // the identity
                if (!std::all_of(x[c] + p, x[c] + p + length,
                                 [](double e) { return std::isfinite(e); }))
                    continue;
                if (!raw[c].zero)
                    basis.projectRaw(x[c] + p, raw[c].shift, v);
            }
            float* b = w.block(c, p / kBlock);
            for (int k = 0; k < kBoundDims; ++k)
                b[k * kBlock + p % kBlock] = v[k];
            w.objects[p] |= uint64_t{1} << c;
        }
    }
    boxes(w, threads);
    return w;
}

// What a pair's bounds must meet to be measured, from its channels' bounds b_c (the square roots
// of the squared bounds): the least b_c at most `least`, or the sum of all but the largest at most
// `allButOne`, or the sum of all at most `all`.
struct Limits {
    float least, allButOne, all;
};

// kBlock floats, in one register where the processor has them that wide.
typedef float Lanes __attribute__((vector_size(kBlock * sizeof(float))));
typedef int LaneMask __attribute__((vector_size(kBlock * sizeof(int))));
typedef signed char LaneBytes __attribute__((vector_size(kBlock)));

// Whether the channels' bounds of each lane (their squares in two chains, acc0 + acc1; on[c]
// false: a channel left out) meet `limits`, a byte a lane (0 or -1) into `bytes`; false when no
// lane does. The sums run in the order of the channels, as they always did.
inline bool meets(const Lanes* acc0, const Lanes* acc1, const bool* on, int channels, Limits limits,
                  LaneBytes& bytes) {
    const Lanes inf = Lanes{} + std::numeric_limits<float>::infinity();
    Lanes least = inf, most = {}, sum = {};
    for (int c = 0; c < channels; ++c) {
        if (!on[c])
            continue;
        const Lanes acc = acc0[c] + acc1[c];
        Lanes r;
        for (int l = 0; l < kBlock; ++l)
            r[l] = __builtin_sqrtf(acc[l]);
        least = least < r ? least : r;
        most = most > r ? most : r;
        sum += r;
    }
    // An empty box is infinitely far: its least is infinite, its sums not a number.
    const LaneMask pass =
        (least <= limits.least) | (sum - most <= limits.allButOne) | (sum <= limits.all);
    bytes = __builtin_convertvector(pass, LaneBytes);
    uint64_t half[2];
    std::memcpy(half, &bytes, sizeof half);
    return (half[0] | half[1]) != 0;
}

// Whether the bound vectors `a` (kBoundDims floats a channel) and each window of `blocks`
// blocks, channel c's starting at from[c] (null: a channel left out), meet `limits`: a byte a
// window into out, in the widest vectors the processor runs.
__attribute__((target_clones("avx512f", "avx2", "default"))) void passing(
    const float* a, const float* const* from, int channels, int64_t blocks, Limits limits,
    unsigned char* out) {
    Lanes acc0[kMaxChannels], acc1[kMaxChannels];
    bool on[kMaxChannels];
    for (int c = 0; c < channels; ++c)
        on[c] = from[c] != nullptr;
    for (int64_t b = 0; b < blocks; ++b) {
        for (int c = 0; c < channels; ++c) {
            if (!on[c])
                continue;
            const float* v = from[c] + b * kBoundDims * kBlock;
            // Two chains of sums that do not wait for one another.
            Lanes s0 = {}, s1 = {};
            for (int k = 0; k < kBoundDims; k += 2) {
                Lanes u0, u1;
                std::memcpy(&u0, v + k * kBlock, sizeof u0);
                std::memcpy(&u1, v + (k + 1) * kBlock, sizeof u1);
                const Lanes t0 = a[c * kBoundDims + k] - u0;
                const Lanes t1 = a[c * kBoundDims + k + 1] - u1;
                s0 += t0 * t0;
                s1 += t1 * t1;
            }
            acc0[c] = s0;
            acc1[c] = s1;
        }
        LaneBytes bytes;
        meets(acc0, acc1, on, channels, limits, bytes);
        std::memcpy(out + b * kBlock, &bytes, sizeof bytes);
    }
}

// Which of kBlock boxes (channel c's lows and highs side by side from lo[c] and hi[c], null: a
// channel left out) may hold a vector whose pair with a vector of the box [alo, ahi] (kBoundDims
// floats a channel) meets `limits`: bit l for box l. Each coordinate's gap is at most the
// difference of any two such vectors as passing() rounds it, so each channel's bound of a box,
// and hence their least, largest and sums, are at most those passing() finds for any such pair.
__attribute__((target_clones("avx512f", "avx2", "default"))) uint32_t boxesPassing(
    const float* alo, const float* ahi, const float* const* lo, const float* const* hi,
    int channels, Limits limits) {
    const Lanes zero = {};
    Lanes acc0[kMaxChannels], acc1[kMaxChannels];
    bool on[kMaxChannels];
    for (int c = 0; c < channels; ++c)
        on[c] = lo[c] != nullptr;
    for (int c = 0; c < channels; ++c) {
        if (!on[c])
            continue;
        Lanes s0 = {}, s1 = {};
        for (int k = 0; k < kBoundDims; k += 2) {
            Lanes l0, l1, h0, h1;
            std::memcpy(&l0, lo[c] + k * kBlock, sizeof l0);
            std::memcpy(&l1, lo[c] + (k + 1) * kBlock, sizeof l1);
            std::memcpy(&h0, hi[c] + k * kBlock, sizeof h0);
            std::memcpy(&h1, hi[c] + (k + 1) * kBlock, sizeof h1);
            Lanes g0 = l0 - ahi[c * kBoundDims + k], e0 = alo[c * kBoundDims + k] - h0;
            Lanes g1 = l1 - ahi[c * kBoundDims + k + 1], e1 = alo[c * kBoundDims + k + 1] - h1;
            g0 = g0 > e0 ? g0 : e0;
            g1 = g1 > e1 ? g1 : e1;
            g0 = g0 > zero ? g0 : zero;
            g1 = g1 > zero ? g1 : zero;
            s0 += g0 * g0;
            s1 += g1 * g1;
        }
        acc0[c] = s0;
        acc1[c] = s1;
    }
    LaneBytes bytes;
    if (!meets(acc0, acc1, on, channels, limits, bytes))
        return 0;
    uint32_t mask = 0;
    for (int l = 0; l < kBlock; ++l)
        mask |= bytes[l] ? uint32_t{1} << l : 0;
    return mask;
}

// What one thread counts.
struct Counts {
    int64_t pairs = 0, candidates = 0, distances = 0;
};

// A channel of a pair: its bound (then its distance) and its number.
struct Entry {
    double value;
    int channel;
    bool operator<(const Entry& o) const {
        return value < o.value || (value == o.value && channel < o.channel);
    }
};

// Sorts the few entries of a pair (insertion: at most kMaxChannels of them).
void sortEntries(Entry* e, int m) {
    for (int a = 1; a < m; ++a) {
        const Entry t = e[a];
        int b = a;
        for (; b > 0 && t < e[b - 1]; --b)
            e[b] = e[b - 1];
        e[b] = t;
    }
}

// Whether a pair whose channels have the lower bounds e[0..m) (sorted) may beat the best of some
// k; `cutoff` gets the largest k times the best of any k (infinite while some k has none).
bool mayBeat(const Entry* e, int m, const Best* best, double& cutoff) {
    bool candidate = false;
    double sum = 0;
    cutoff = 0;
    for (int k = 1; k <= m; ++k) {
        sum += e[k - 1].value;
        const double beat = k * best[k - 1].value * (1 + kSlack);
        candidate = candidate || sum <= beat;
        cutoff = std::max(cutoff, beat);
    }
    return candidate;
}

// The limits of the first test of the pairs of a window that is an object in `channels`
// channels. A pair beats the best B_k of k channels only when the sum of its k smallest bounds
// (each less the margin) is at most k B_k: for k = 1, and for k up to channels - 2, its least
// bound is at most B_k; for k = channels - 1 the sum of all but its largest bound is at most
// k B_k; for k = channels the sum of all. Room is left for the rounding of the float sums.
Limits limitsOf(const Best* best, int channels, double margin) {
    const auto room = [&](double v) { return static_cast<float>(v * (1 + 1e-5) + 1e-4); };
    double least = best[0].value;
    for (int k = 2; k <= channels - 2; ++k)
        least = std::max(least, best[k - 1].value);
    const int n = channels;
    return {room(least + margin),
            n >= 2 ? room((n - 1) * (best[n - 2].value + margin))
                   : -std::numeric_limits<float>::infinity(),
            room(n * (best[n - 1].value + margin))};
}

// Windows of a group (kBlock blocks) and of a super (kBlock groups).
constexpr int64_t kGroup = kBlock * kBlock;
constexpr int64_t kSuper = kGroup * kBlock;

// The pair of windows i < j against the best so far `best` (best[k - 1] for k channels), which it
// updates: its bounds (`a`: window i's bound vectors) ruling it out, or its exact distances.
void tryPair(const std::vector<const double*>& x, int length, const Windows& w, int64_t i,
             int64_t j, const float* a, double margin, Best* best, Counts& n) {
    const int d = w.channels;
    const uint64_t both = w.objects[i] & w.objects[j];
    Entry e[kMaxChannels], sorted[kMaxChannels];
    double exact[kMaxChannels];
    int m = 0;
    for (int c = 0; c < d; ++c) {
        if (!(both >> c & 1))
            continue;
        float v[kBoundDims];
        w.vector(c, j, v);
        const double b2 = boundDistSq(a + c * kBoundDims, v);
        e[m++] = {std::max(0.0, std::sqrt(b2) - margin), c};
    }
    sortEntries(e, m);
    double cutoff;
    if (!mayBeat(e, m, best, cutoff))
        return;
    ++n.candidates;
    // The channels measured in the order of their bounds, each distance replacing its bound,
    // until the pair can beat no best. A distance above the cutoff (k times the best of every k)
    // cannot be among the k smallest of a pair that beats it: it is measured only up to the
    // cutoff, and then stands for the cutoff.
    for (int measured = 0; measured < m; ++measured) {
        const int c = e[measured].channel;
        const size_t pi = static_cast<size_t>(i) * d + c, pj = static_cast<size_t>(j) * d + c;
        const double v =
            objectDistance(x[c] + i, w.stats[pi], x[c] + j, w.stats[pj], length, cutoff);
        ++n.distances;
        exact[measured] = v <= cutoff ? v : std::numeric_limits<double>::infinity();
        std::copy(e, e + m, sorted);
        for (int q = 0; q <= measured; ++q)
            sorted[q].value = std::min(exact[q], cutoff);
        sortEntries(sorted, m);
        double unused;
        if (!mayBeat(sorted, m, best, unused))
            return;
    }
    for (int q = 0; q < m; ++q)
        sorted[q] = {exact[q], e[q].channel};
    sortEntries(sorted, m);
    // Distances above the cutoff sort last: a k that needs one of them is not beaten.
    double sum = 0;
    uint64_t chosen = 0;
    for (int k = 1; k <= m && std::isfinite(sorted[k - 1].value); ++k) {
        sum += sorted[k - 1].value;
        chosen |= uint64_t{1} << sorted[k - 1].channel;
        const double mean = sum / k;
        if (best[k - 1].beatenBy(mean, i, j))
            best[k - 1] = {mean, i, j, chosen};
    }
}

// Blocks of rows a unit of the sweep takes together (the threads share their bests between
// units).
constexpr int64_t kUnit = 4;

// A block of rows (windows i) as the sweep takes it: their bound vectors, the channels in which
// some row is an object, and the block's box.
struct RowBlock {
    int64_t i0 = 0, i1 = 0;
    uint64_t any = 0;
    std::vector<float> a, lo, hi;  // kBoundDims floats a channel (a: a row after the other)
};

// The pairs of the windows i below `rows` of the kUnit blocks of rows from block U * kUnit with
// the windows from i + exclusion on, against the best so far `best`, which they update:
// for each block of rows, the supers and then the groups of windows j its box rules out are
// skipped, and the pairs of the blocks of j left are tested one by one. The blocks of rows go
// through each super and each group together, while its boxes and bound vectors are in the
// cache. `pass` is room for a byte a window of a block.
void sweepUnit(const std::vector<const double*>& x, int length, const Windows& w, int64_t U,
               int64_t rows, int64_t exclusion, double margin, Best* best,
               std::vector<unsigned char>& pass, Counts& n) {
    const int d = w.channels;
    RowBlock r[kUnit];
    int m = 0;
    for (int64_t I = U * kUnit; I < (U + 1) * kUnit && I * kBlock < rows; ++I) {
        RowBlock& t = r[m];
        t.i0 = I * kBlock;
        t.i1 = std::min(rows, t.i0 + kBlock);
        t.a.resize(static_cast<size_t>(t.i1 - t.i0) * d * kBoundDims);
        t.any = 0;
        for (int64_t i = t.i0; i < t.i1; ++i) {
            t.any |= w.objects[i];
            for (int c = 0; c < d; ++c)
                w.vector(c, i, t.a.data() + ((i - t.i0) * d + c) * kBoundDims);
        }
        if (t.any == 0 || t.i0 + exclusion >= w.count)
            continue;
        // The box of block I (of all its windows: those past `rows` only widen it).
        t.lo.resize(static_cast<size_t>(d) * kBoundDims);
        t.hi.resize(static_cast<size_t>(d) * kBoundDims);
        for (int c = 0; c < d; ++c)
            for (int k = 0; k < kBoundDims; ++k) {
                const size_t at = w.at1(c, I / kBlock) + k * kBlock + I % kBlock;
                t.lo[c * kBoundDims + k] = w.lo1[at];
                t.hi[c * kBoundDims + k] = w.hi1[at];
            }
        ++m;
    }
    if (m == 0)
        return;
    pass.resize(kBlock);
    Limits limits[kBlock];
    uint32_t groupsOf[kBlock];
    const float *lo[kMaxChannels], *hi[kMaxChannels], *from[kMaxChannels];
    // The boxes of channels `on` at `lo`/`hi` + at(c).
    const auto boxes = [&](uint64_t on, const std::vector<float>& los,
                           const std::vector<float>& his, auto at) {
        for (int c = 0; c < d; ++c) {
            lo[c] = on >> c & 1 ? los.data() + at(c) : nullptr;
            hi[c] = on >> c & 1 ? his.data() + at(c) : nullptr;
        }
    };
    for (int64_t s = (r[0].i0 + exclusion) / kSuper; s < w.supers; ++s) {
        uint32_t groups = 0;
        for (int q = 0; q < m; ++q) {
            // A row's pairs meet the limits of the channels of every row of its block (more
            // channels only loosen them: see limitsOf).
            const RowBlock& t = r[q];
            boxes(t.any, w.lo2, w.hi2, [&](int c) { return w.at2(c, s); });
            groupsOf[q] = (s + 1) * kSuper <= t.i0 + exclusion
                              ? 0
                              : boxesPassing(t.lo.data(), t.hi.data(), lo, hi, d,
                                             limitsOf(best, std::popcount(t.any), margin));
            groups |= groupsOf[q];
        }
        while (groups) {
            const int bit = std::countr_zero(groups);
            const int64_t g = s * kBlock + bit;
            groups &= groups - 1;
            for (int q = 0; q < m; ++q) {
                const RowBlock& t = r[q];
                const int64_t least = t.i0 + exclusion;  // the first window j of any row
                if (!(groupsOf[q] >> bit & 1) || (g + 1) * kGroup <= least)
                    continue;
                boxes(t.any, w.lo1, w.hi1, [&](int c) { return w.at1(c, g); });
                uint32_t blocks = boxesPassing(t.lo.data(), t.hi.data(), lo, hi, d,
                                               limitsOf(best, std::popcount(t.any), margin));
                const int64_t before = least / kBlock - g * kBlock;  // blocks wholly before least
                if (before > 0)
                    blocks &= before >= kBlock ? 0 : ~((uint32_t{1} << before) - 1);
                if (blocks == 0)
                    continue;
                // A row that is an object in no channel has no limits (and no pairs).
                for (int64_t i = t.i0; i < t.i1; ++i)
                    limits[i - t.i0] = w.objects[i] != 0
                                           ? limitsOf(best, std::popcount(w.objects[i]), margin)
                                           : Limits{};
                while (blocks) {
                    const int64_t b = g * kBlock + std::countr_zero(blocks);
                    blocks &= blocks - 1;
                    for (int64_t i = t.i0; i < t.i1; ++i) {
                        const uint64_t mine = w.objects[i];
                        const int64_t j0 = std::max(i + exclusion, b * kBlock);
                        const int64_t j1 = std::min(w.count, (b + 1) * kBlock);
                        if (mine == 0 || j0 >= j1)
                            continue;
                        const float* ai = t.a.data() + (i - t.i0) * d * kBoundDims;
                        for (int c = 0; c < d; ++c)
                            from[c] = mine >> c & 1 ? w.block(c, b) : nullptr;
                        passing(ai, from, d, 1, limits[i - t.i0], pass.data());
                        n.pairs += j1 - j0;
                        for (int64_t j = j0; j < j1; ++j)
                            if (pass[j - b * kBlock])
                                tryPair(x, length, w, i, j, ai, margin, best, n);
                    }
                }
            }
        }
    }
}

// The pair of windows i < j measured exactly in every channel that holds both, offered to the
// best of every k.
void offerPair(const std::vector<const double*>& x, int length, const Windows& w, int64_t i,
               int64_t j, Best* best, Counts& n) {
    const int d = w.channels;
    const uint64_t both = w.objects[i] & w.objects[j];
    Entry e[kMaxChannels];
    int m = 0;
    for (int c = 0; c < d; ++c)
        if (both >> c & 1) {
            const size_t pi = static_cast<size_t>(i) * d + c, pj = static_cast<size_t>(j) * d + c;
            e[m++] = {objectDistance(x[c] + i, w.stats[pi], x[c] + j, w.stats[pj], length, kInf),
                      c};
            ++n.distances;
        }
    if (m == 0)
        return;
    ++n.candidates;
    sortEntries(e, m);
    double sum = 0;
    uint64_t chosen = 0;
    for (int k = 1; k <= m; ++k) {
        sum += e[k - 1].value;
        chosen |= uint64_t{1} << e[k - 1].channel;
        const double mean = sum / k;
        if (best[k - 1].beatenBy(mean, i, j))
            best[k - 1] = {mean, i, j, chosen};
    }
}

// Forwards the cancel flag of a search to the single-channel searches that seed it.
class SeedObserver : public RunObserver {
  public:
    explicit SeedObserver(const std::atomic<bool>* cancel) : cancel_(cancel) {}
    const std::atomic<bool>* cancelFlag() override { return cancel_; }

  private:
    const std::atomic<bool>* cancel_;
};

// Every k's first best: the motif of each channel alone (the exact fast search), its pair
// measured in every channel. Each is admissible, so each k's motif is at most as far.
void seedBests(const std::vector<const double*>& x, int64_t count, int length, int64_t exclusion,
               int threads, bool raw, const Windows& w, const std::atomic<bool>* cancel, Best* best,
               Counts& n) {
    SeedObserver observer(cancel);
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (const double* c : x) {
        ObjectSet set = ObjectSet::windows(c, count, length);
        set.pairs.separation = exclusion;
        set.raw = raw;
        const RunResult r = runFastObjects(set, threads, 1, observer, nowMs(), {}, Team::solo());
        if (!r.motif.found())
            continue;
        const int64_t i = std::min(r.motif.loc1, r.motif.loc2);
        const int64_t j = std::max(r.motif.loc1, r.motif.loc2);
        if (i >= 0 && j < w.count && j - i >= exclusion &&
            std::find(pairs.begin(), pairs.end(), std::make_pair(i, j)) == pairs.end())
            pairs.emplace_back(i, j);
    }
    for (const auto& [i, j] : pairs)
        offerPair(x, length, w, i, j, best, n);
}

}  // namespace

ChannelSearch channelMotifs(const std::vector<const double*>& channels, int64_t count, int length,
                            int64_t exclusion, int threads, RunObserver* observer, bool raw,
                            Team& team) {
    ChannelSearch out;
    const int d = static_cast<int>(channels.size());
    if (d < 1 || d > kMaxChannels)
        error(kErrInvalidInput, "A search of several channels takes 1 to " +
                                    std::to_string(kMaxChannels) + " channels, not " +
                                    std::to_string(d));
    if (length < 2 || count < length || exclusion < 1)
        error(kErrInvalidArgument, "Windows of " + std::to_string(length) + " values of " +
                                       std::to_string(count) + " values, at least " +
                                       std::to_string(exclusion) + " apart, make no search");
    threads = std::max(threads, 1);
    const std::atomic<bool>* cancel = observer ? observer->cancelFlag() : nullptr;
    WorkMeter* meter = observer ? observer->workMeter() : nullptr;
    const int64_t windows = count - length + 1;

    double t0 = nowMs();
    // Raw distances: each channel's bounds in a frame of its own, and the widest margin for all.
    std::vector<RawChannel> frames;
    double margin = boundMargin(length);
    if (raw) {
        margin = 0;
        for (const double* c : channels) {
            frames.push_back(rawChannel(c, count, length));
            margin = std::max(margin, frames.back().margin);
        }
    }
    const Windows w = summarise(channels, windows, length, threads, frames);
    out.prepare = (nowMs() - t0) / 1000;
    t0 = nowMs();

    const int64_t rows = std::max<int64_t>(0, windows - exclusion);
    const int64_t tiles = (rows + kUnit * kBlock - 1) / (kUnit * kBlock);  // kUnit blocks of rows
    std::vector<Best> best(static_cast<size_t>(d));
    Counts total;
    // Every member seeds the same bests: the same pairs, measured alike.
    if (rows > 0)
        seedBests(channels, count, length, exclusion, threads, raw, w, cancel, best.data(), total);
    if (meter)
        meter->start("rows of pairs of windows", tiles);
    std::mutex mu;
    std::atomic<bool> stopped{false};
    // Alone, one batch of every tile; in a team, batches of tiles taken on demand, the first
    // (of the most pairs) first.
    const int64_t batch =
        team.distributed() ? std::max<int64_t>(1, tiles / (16 * team.size()) + 1) : tiles + 1;
    // Between batches the members pass on the best pair of all the channels; a member measures
    // the team's in every channel, a threshold for every k.
    team.resetBest();
    Team::Share share = team.share();
    for (int64_t t0b = 0; t0b < tiles; t0b += batch) {
        if (!share.take()) {
            if (meter)
                meter->add(std::min(tiles, t0b + batch) - t0b);
            continue;
        }
        if (team.distributed()) {
            const Best& deepest = best[d - 1];
            const TeamBest got =
                team.exchange(deepest.i >= 0 ? TeamBest{deepest.value, deepest.i, deepest.j}
                                             : TeamBest{1e300, 0, 0});
            if (got.distance < 1e300 && (got.a != deepest.i || got.b != deepest.j))
                offerPair(channels, length, w, std::min(got.a, got.b), std::max(got.a, got.b),
                          best.data(), total);
        }
        const int64_t t1b = std::min(tiles, t0b + batch);
#pragma omp parallel num_threads(threads)
        {
            std::vector<Best> mine = best;
            std::vector<unsigned char> pass;
            Counts n;
            // The tiles in order: those of the first rows hold the most pairs, and the rows of
            // few pairs fill the gaps at the end.
#pragma omp for schedule(dynamic, 1)
            for (int64_t t = t0b; t < t1b; ++t) {
                if (stopped.load(std::memory_order_relaxed))
                    continue;
                if (cancel && cancel->load(std::memory_order_relaxed)) {
                    stopped = true;
                    continue;
                }
                sweepUnit(channels, length, w, t, rows, exclusion, margin, mine.data(), pass, n);
                {
                    // The shared best takes this thread's, and the thread the others'.
                    std::lock_guard<std::mutex> lock(mu);
                    for (int k = 0; k < d; ++k) {
                        best[k].offer(mine[k]);
                        mine[k] = best[k];
                    }
                }
                if (meter)
                    meter->add(1);
            }
            std::lock_guard<std::mutex> lock(mu);
            for (int k = 0; k < d; ++k)
                best[k].offer(mine[k]);
            total.pairs += n.pairs;
            total.candidates += n.candidates;
            total.distances += n.distances;
        }
        if (stopped)
            throw Cancelled();
    }
    if (team.distributed()) {
        // Every member ends with the best of all, by the same rule whatever the order.
        std::vector<char> bytes(best.size() * sizeof(Best));
        std::memcpy(bytes.data(), best.data(), bytes.size());
        const std::vector<char> all = team.gather(bytes);
        for (size_t at = 0; at + bytes.size() <= all.size(); at += bytes.size())
            for (int k = 0; k < d; ++k) {
                Best b;
                std::memcpy(&b, all.data() + at + k * sizeof(Best), sizeof(Best));
                best[k].offer(b);
            }
        total.pairs = team.sum(total.pairs);
        total.candidates = team.sum(total.candidates);
        total.distances = team.sum(total.distances);
    }
    for (int k = 1; k <= d; ++k) {
        const Best& b = best[k - 1];
        if (b.i < 0)
            break;  // no pair has k channels in common, nor more
        ChannelMotif m{k, b.value, b.i, b.j, {}};
        for (int c = 0; c < d; ++c)
            if (b.channels >> c & 1)
                m.channels.push_back(c);
        out.motifs.push_back(std::move(m));
    }
    out.pairs = total.pairs;
    out.candidates = total.candidates;
    out.distances = total.distances;
    out.seconds = (nowMs() - t0) / 1000;
    return out;
}

}  // namespace motif
