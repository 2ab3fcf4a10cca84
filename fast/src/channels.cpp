// The k-channel motifs of a series of several channels: a sweep over every admissible pair of
// windows, each pair ruled out by the mean of the k smallest of its per-channel bound-vector
// bounds, or measured exactly in its channels.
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
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int64_t k = 0; k < count; ++k)
        if (std::isfinite(x[k])) {
            lo = std::min(lo, x[k]);
            hi = std::max(hi, x[k]);
        }
    RawChannel r;
    double spread = 0;
    if (lo <= hi) {
        r.shift.ref = lo / 2 + hi / 2;
        spread = std::max(hi - r.shift.ref, r.shift.ref - lo) * (1 + 1e-15);
    }
    r.zero = !(std::sqrt(static_cast<double>(length)) * spread <= 1e17);
    r.margin = r.zero ? 0 : rawBoundMargin(length, spread);
    return r;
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
    return w;
}

// What a pair's bounds must meet to be measured, from its channels' bounds b_c (the square roots
// of the squared bounds): the least b_c at most `least`, or the sum of all but the largest at most
// `allButOne`, or the sum of all at most `all`.
struct Limits {
    float least, allButOne, all;
};

// Whether the bound vectors `a` (kBoundDims floats a channel) and each window of `blocks`
// blocks, channel c's starting at from[c] (null: a channel left out), meet `limits`: a byte a
// window into out, in the widest vectors the processor runs.
// kBlock floats, in one register where the processor has them that wide.
typedef float Lanes __attribute__((vector_size(kBlock * sizeof(float))));
typedef int LaneMask __attribute__((vector_size(kBlock * sizeof(int))));
typedef signed char LaneBytes __attribute__((vector_size(kBlock)));

__attribute__((target_clones("avx512f", "avx2", "default"))) void passing(
    const float* a, const float* const* from, int channels, int64_t blocks, Limits limits,
    unsigned char* out) {
    const Lanes inf = Lanes{} + std::numeric_limits<float>::infinity();
    for (int64_t b = 0; b < blocks; ++b) {
        Lanes least = inf, most = {}, sum = {};
        for (int c = 0; c < channels; ++c) {
            if (!from[c])
                continue;
            const float* v = from[c] + b * kBoundDims * kBlock;
            // Two chains of sums that do not wait for one another.
            Lanes acc0 = {}, acc1 = {};
            for (int k = 0; k < kBoundDims; k += 2) {
                Lanes u0, u1;
                std::memcpy(&u0, v + k * kBlock, sizeof u0);
                std::memcpy(&u1, v + (k + 1) * kBlock, sizeof u1);
                const Lanes t0 = a[c * kBoundDims + k] - u0;
                const Lanes t1 = a[c * kBoundDims + k + 1] - u1;
                acc0 += t0 * t0;
                acc1 += t1 * t1;
            }
            const Lanes acc = acc0 + acc1;
            Lanes r;
            for (int l = 0; l < kBlock; ++l)
                r[l] = __builtin_sqrtf(acc[l]);
            least = least < r ? least : r;
            most = most > r ? most : r;
            sum += r;
        }
        const LaneMask pass =
            (least <= limits.least) | (sum - most <= limits.allButOne) | (sum <= limits.all);
        const LaneBytes bytes = __builtin_convertvector(pass, LaneBytes);
        std::memcpy(out + b * kBlock, &bytes, sizeof bytes);
    }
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

// Rows (windows i) a tile sweeps together, and blocks of windows j a chunk holds: each chunk is
// read once from memory for the whole tile, and stays in the cache while the tile's rows take it.
constexpr int64_t kTile = 32;
constexpr int64_t kChunk = 64;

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

// The pairs of the windows i of [i0, i1) with the windows from i + exclusion on, against the
// best so far `best`, which they update. `pass` is room for a byte a window of a chunk.
void sweepTile(const std::vector<const double*>& x, int length, const Windows& w, int64_t i0,
               int64_t i1, int64_t exclusion, double margin, Best* best,
               std::vector<unsigned char>& pass, Counts& n) {
    const int d = w.channels;
    std::vector<float> a(static_cast<size_t>(i1 - i0) * d * kBoundDims);
    for (int64_t i = i0; i < i1; ++i)
        for (int c = 0; c < d; ++c)
            w.vector(c, i, a.data() + ((i - i0) * d + c) * kBoundDims);
    pass.resize(kChunk * kBlock);
    const float* from[kMaxChannels];
    for (int64_t cb = (i0 + exclusion) / kBlock; cb < w.blocks; cb += kChunk) {
        const int64_t ce = std::min(cb + kChunk, w.blocks);
        for (int64_t i = i0; i < i1; ++i) {
            const uint64_t mine = w.objects[i];
            const int64_t first = std::max(i + exclusion, cb * kBlock);
            const int64_t last = std::min(ce * kBlock, w.count);
            if (mine == 0 || first >= last)
                continue;
            const int64_t jb = first / kBlock;
            for (int c = 0; c < d; ++c)
                from[c] = mine >> c & 1 ? w.block(c, jb) : nullptr;
            const float* ai = a.data() + (i - i0) * d * kBoundDims;
            passing(ai, from, d, ce - jb, limitsOf(best, std::popcount(mine), margin), pass.data());
            n.pairs += last - first;
            for (int64_t j = first; j < last; ++j)
                if (pass[j - jb * kBlock])
                    tryPair(x, length, w, i, j, ai, margin, best, n);
        }
    }
}

}  // namespace

ChannelSearch channelMotifs(const std::vector<const double*>& channels, int64_t count, int length,
                            int64_t exclusion, int threads, RunObserver* observer, bool raw) {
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
    const int64_t tiles = (rows + kTile - 1) / kTile;
    if (meter)
        meter->start("rows of pairs of windows", tiles);
    std::vector<Best> best(static_cast<size_t>(d));
    std::mutex mu;
    std::atomic<bool> stopped{false};
    Counts total;
#pragma omp parallel num_threads(threads)
    {
        std::vector<Best> mine = best;
        std::vector<unsigned char> pass;
        Counts n;
        // The tiles in order: those of the first rows hold the most pairs, and the rows of few
        // pairs fill the gaps at the end.
#pragma omp for schedule(dynamic, 1)
        for (int64_t t = 0; t < tiles; ++t) {
            if (stopped.load(std::memory_order_relaxed))
                continue;
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                stopped = true;
                continue;
            }
            sweepTile(channels, length, w, t * kTile, std::min(rows, (t + 1) * kTile), exclusion,
                      margin, mine.data(), pass, n);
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
