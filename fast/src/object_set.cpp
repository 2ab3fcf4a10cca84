#include "motif/object_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "motif/clock.h"
#include "motif/diagonal_search.h"
#include "motif/error.h"
#include "motif/parallel_error.h"
#include "motif/sizes.h"

namespace motif {

uint64_t fastSummaryBytes(int64_t objects) {
    return mulBytes(static_cast<uint64_t>(std::max<int64_t>(0, objects)), kFastBytesPerObject);
}

ObjectSet ObjectSet::windows(const double* x, int64_t count, int length) {
    ObjectSet s;
    s.x = x;
    s.positions = std::max<int64_t>(0, count - length + 1);
    s.length = length;
    s.stride = 1;
    s.pairs.separation = length;
    return s;
}

ObjectSet ObjectSet::rows(const double* x, int64_t rows, int length, bool normalized) {
    ObjectSet s;
    s.x = x;
    s.positions = rows;
    s.length = length;
    s.stride = length;
    s.pairs.separation = 1;
    s.normalized = normalized;
    return s;
}

ObjectSet ObjectSet::joinedWindows(const double* x, int64_t first, int64_t second, int length) {
    ObjectSet s = windows(x, first + second, length);
    s.pairs.split = first;
    return s;
}

ObjectSet ObjectSet::joinedRows(const double* x, int64_t first, int64_t second, int length,
                                bool normalized) {
    ObjectSet s = rows(x, first + second, length, normalized);
    s.pairs.split = first;
    return s;
}

bool ObjectSet::stats(int64_t p, WindowStats& s) const {
    return stats(p, at(p), s);
}

bool ObjectSet::stats(int64_t p, const double* values, WindowStats& s) const {
    if (pairs.join() && isWindows() && p < pairs.split && p + length > pairs.split)
        return false;  // across the seam of a join
    if (leftOut && leftOut(p))
        return false;
    if (normalized) {
        s = WindowStats{};  // normalized(v) is then v itself, bit for bit
        return !std::isnan(values[0]);
    }
    if (raw) {
        s = WindowStats{};
        for (int k = 0; k < length; ++k)
            if (!std::isfinite(values[k]))
                return false;
        return true;
    }
    return windowStats(values, length, s);
}

double rawBoundMargin(int length, double spread) {
    // A coordinate is at most ||v - centre|| <= sqrt(length) spread in magnitude; rounded to float
    // it moves by at most 2^-24 of that (the sums in double before it far less), so the
    // difference of two vectors of 16 coordinates moves by at most 8 2^-24 sqrt(length) spread;
    // the float sum of its 16 squares errs by at most 18 2^-24 of a square distance, at most
    // (2 sqrt(length) spread)^2, that is 18 2^-24 sqrt(length) spread on the distance. About
    // 1.6e-6 sqrt(length) spread in all: six times that, and room for floats near underflow.
    return 1e-5 * std::sqrt(static_cast<double>(length)) * spread + 1e-20;
}

bool rawBoundsFit(int length, double spread) {
    return std::sqrt(static_cast<double>(length)) * spread <= 1e17;
}

BoundFrame boundFrame(const ObjectSet& set) {
    BoundFrame f;
    const double rootL = std::sqrt(static_cast<double>(set.length));
    if (!set.raw) {
        f.margin = boundMargin(set.length);
        f.farthest = 2 * rootL;
        return f;
    }
    f.raw = true;
    const int64_t count = set.positions > 0 ? (set.positions - 1) * set.stride + set.length : 0;
    ValueRange range;
    if (set.read) {
        std::vector<double> chunk(static_cast<size_t>(std::min<int64_t>(count, int64_t{1} << 17)));
        for (int64_t at = 0; at < count; at += static_cast<int64_t>(chunk.size())) {
            const int64_t n = std::min<int64_t>(count - at, static_cast<int64_t>(chunk.size()));
            set.read(at, n, chunk.data());
            range.add(chunk.data(), n);
        }
    } else {
        range.add(set.x, count);
    }
    f.centre = range.centre();
    f.spread = range.spread();
    f.zero = !rawBoundsFit(set.length, f.spread);
    f.margin = f.zero ? 0 : rawBoundMargin(set.length, f.spread);
    f.farthest = 2 * rootL * f.spread * (1 + 1e-12);
    return f;
}

void BoundFrame::project(const BoundBasis& basis, const double* v, const WindowStats& s,
                         float* out) const {
    if (zero) {
        std::fill(out, out + kBoundDims, 0.0f);
        return;
    }
    if (!raw) {
        basis.projectRaw(v, s, out);
        return;
    }
    WindowStats shift;
    shift.ref = centre;  // shift.normalized(v) is v - centre
    basis.projectRaw(v, shift, out);
}

double ObjectSet::distance(int64_t p, const WindowStats& s, int64_t q, const WindowStats& u,
                           double threshold) const {
    return objectDistance(at(p), s, at(q), u, length, threshold);
}

namespace {

// W doubles in one vector (4: AVX2, 2: SSE2), for the differences only: a vector division or
// subtraction rounds each lane as the scalar one does.
template <int W>
struct Pack;
template <>
struct Pack<2> {
    typedef double V __attribute__((vector_size(16)));
};
template <>
struct Pack<4> {
    typedef double V __attribute__((vector_size(32)));
};

// The sum of objectDistance: the differences of eight values at a time side by side, W to a
// vector, each by the same operations as alone (so the same number), their squares added one by
// one in order; the threshold is checked after each eight (a sum above it is only larger).
// Neither build fuses a multiply and an add, so every product and sum rounds alike.
template <int W>
[[gnu::always_inline]] inline double squaredSum(const double* a, const WindowStats& s,
                                                const double* b, const WindowStats& u, int length,
                                                double t2) {
    constexpr int kBlock = 8;
    static_assert(kBlock % W == 0);
    double sum = 0;
    int k = 0;
    for (; k + kBlock <= length && sum <= t2; k += kBlock)
        for (int v = 0; v < kBlock; v += W) {
            typename Pack<W>::V x, y;
            std::memcpy(&x, a + k + v, sizeof x);
            std::memcpy(&y, b + k + v, sizeof y);
            const typename Pack<W>::V d =
                ((x / s.scale - s.ref) - s.mean) / s.sd - ((y / u.scale - u.ref) - u.mean) / u.sd;
            const typename Pack<W>::V d2 = d * d;
            for (int m = 0; m < W; ++m)
                sum += d2[m];
        }
    for (; k < length && sum <= t2; ++k) {
        const double d = s.normalized(a[k]) - u.normalized(b[k]);
        sum += d * d;
    }
    return sum;
}

double squaredSumBase(const double* a, const WindowStats& s, const double* b, const WindowStats& u,
                      int length, double t2) {
    return squaredSum<2>(a, s, b, u, length, t2);
}

__attribute__((target("avx2"))) double squaredSumAvx2(const double* a, const WindowStats& s,
                                                      const double* b, const WindowStats& u,
                                                      int length, double t2) {
    return squaredSum<4>(a, s, b, u, length, t2);
}

}  // namespace

double objectDistance(const double* a, const WindowStats& s, const double* b, const WindowStats& u,
                      int length, double threshold) {
    static const auto sum = isaSupported(Isa::kAvx2) ? squaredSumAvx2 : squaredSumBase;
    return std::sqrt(sum(a, s, b, u, length, threshold * threshold));
}

namespace {

// Statistics of every position and whether it is an object; in a team each member computes its
// part and the members share them.
void statsOfAll(const ObjectSet& set, std::vector<WindowStats>& stats, std::vector<char>& isObject,
                int threads, Team& team) {
    stats.assign(set.positions, WindowStats{});
    isObject.assign(set.positions, 0);
    const std::pair<int64_t, int64_t> part = team.part(set.positions);
    const int64_t p0 = part.first, p1 = part.second;  // named, for the parallel loop
#pragma omp parallel for num_threads(threads) schedule(static) if (p1 - p0 >= kParallelObjects)
    for (int64_t p = p0; p < p1; ++p)
        isObject[p] = set.stats(p, stats[p]);
    team.shareParts(stats.data(), sizeof(WindowStats), set.positions);
    team.shareParts(isObject.data(), 1, set.positions);
}

// The exact search of every pair at O(1) (windows) or by blocks (rows), for noise.
void bruteForceOf(const ObjectSet& set, const std::vector<char>& isObject,
                  const std::vector<WindowStats>& stats, Collector& collector, int threads,
                  FastStats& st, Team& team) {
    if (set.isWindows())
        diagonalSearch(set.x, set.positions, set.length, set.pairs, isObject, stats, collector,
                       threads, st, team, Isa::kBest, set.raw);
    else
        blockedRowSearch(set, isObject, stats, collector, threads, st, team);
}

// Every member's profile of its share of the pairs merged into the team's: the nearest
// neighbours of each object over all members, ties to the smaller index.
void mergeLists(std::vector<double>& distance, std::vector<int64_t>& index, int k, Team& team) {
    const int64_t entries = static_cast<int64_t>(distance.size());
    std::vector<char> mine(static_cast<size_t>(entries) * (sizeof(double) + sizeof(int64_t)));
    std::memcpy(mine.data(), distance.data(), entries * sizeof(double));
    std::memcpy(mine.data() + entries * sizeof(double), index.data(), entries * sizeof(int64_t));
    const std::vector<char> all = team.gather(mine);
    for (size_t at = 0; at < all.size(); at += mine.size())
        for (int64_t e = 0; e < entries; ++e) {
            double d;
            int64_t j;
            std::memcpy(&d, all.data() + at + e * sizeof(double), sizeof d);
            std::memcpy(&j, all.data() + at + entries * sizeof(double) + e * sizeof(int64_t),
                        sizeof j);
            const int64_t list = e / k * k;
            if (j >= 0)
                insertNeighbour(distance.data() + list, index.data() + list, k, d, j);
        }
}

// The same for the profile and, with sides, its left and right lists.
void mergeProfiles(NeighbourProfile& out, Team& team) {
    const int k = out.neighbors;
    mergeLists(out.distance, out.index, k, team);
    if (!out.leftIndex.empty()) {
        mergeLists(out.leftDistance, out.leftIndex, k, team);
        mergeLists(out.rightDistance, out.rightIndex, k, team);
    }
}

// Rows a block of the blocked search: about 128 KiB of values, so two blocks stay in cache.
int64_t rowsPerBlock(int length) {
    return std::clamp<int64_t>((int64_t{16} << 10) / length, 8, 256);
}

}  // namespace

namespace {

// A block of rows z-normalised: their values, their squared norms and their positions.
struct RowBlock {
    std::vector<double> z, norm;
    std::vector<int64_t> rows;  // at most a block's rows: never grown after reserve
};

// The blocks of rows of the blocked search, and what every thread reads of the search.
struct RowBlocks {
    const ObjectSet& set;
    const std::vector<char>& isObject;
    const std::vector<WindowStats>& stats;
    Collector& collector;
    int L;      // values a row
    int64_t B;  // rows a block
    int64_t blocks;
    // Generous bound of the rounding error of a squared distance from dot products: every
    // term's error is at most about L ulps of the sums of squares it is made of.
    double slack;
    // Raw rows are loaded less this common centre (raw distances do not change under a common
    // shift; it keeps the sums of squares, and so the slack, small).
    bool raw;
    double centre;
    int64_t members, member;  // of the team

    // Makes room in `b` for the rows of a block.
    void reserve(RowBlock& b) const {
        b.z.resize(static_cast<size_t>(B) * L);
        b.norm.resize(B);
        b.rows.reserve(B);
    }
    // The objects of block `blk` z-normalised into `out`, with their squared norms.
    void load(int64_t blk, RowBlock& out) const {
        out.rows.clear();
        for (int64_t p = blk * B; p < std::min(set.positions, (blk + 1) * B); ++p) {
            if (!isObject[p])
                continue;
            double* z = out.z.data() + out.rows.size() * L;
            const double* v = set.at(p);
            double sq = 0;
            if (raw) {
                for (int k = 0; k < L; ++k) {
                    z[k] = v[k] - centre;
                    sq += z[k] * z[k];
                }
            } else {
                for (int k = 0; k < L; ++k) {
                    z[k] = stats[p].normalized(v[k]);
                    sq += z[k] * z[k];
                }
            }
            out.norm[out.rows.size()] = sq;
            out.rows.push_back(p);
        }
    }
    // Whether this member searches the pair of blocks I <= J: its share of the pairs, round
    // robin; a join pairs the rows before the split with those after it alone.
    bool searches(int64_t I, int64_t J) const {
        if ((I + J) % members != member)
            return false;
        return set.pairs.split <= 0 ||
               (std::min(set.positions, (J + 1) * B) > set.pairs.split && I * B < set.pairs.split);
    }
};

// One thread of the blocked search: its sink, the two blocks it holds and its counts.
template <class Sink>
struct RowThread {
    Sink sink;
    RowBlock a, b;
    int64_t updates = 0, dists = 0;
};

// The pairs of a row of t.a and a row of `other` (t.a itself when `same`: each pair once), each
// pair that may beat the sink's threshold measured and offered.
template <class Sink>
void measureBlocks(const RowBlocks& g, RowThread<Sink>& t, const RowBlock& other, bool same) {
    const ObjectSet& set = g.set;
    const std::vector<WindowStats>& stats = g.stats;
    const int L = g.L;
    const double slack = g.slack;
    const RowBlock& mine = t.a;
    Sink& sink = t.sink;
    int64_t updates = 0, dists = 0;
    for (size_t a = 0; a < mine.rows.size(); ++a) {
        const double* x = mine.z.data() + a * L;
        for (size_t b = same ? a + 1 : 0; b < other.rows.size(); ++b) {
            const int64_t p = mine.rows[a], q = other.rows[b];
            if (!set.admissible(p, q))
                continue;
            const double* y = other.z.data() + b * L;
            double dot = 0;
#pragma omp simd reduction(+ : dot)
            for (int k = 0; k < L; ++k)
                dot += x[k] * y[k];
            ++updates;
            const double d2 = mine.norm[a] + other.norm[b] - 2 * dot;
            const double th = sink.threshold(p, q);
            if (d2 - slack * (mine.norm[a] + other.norm[b]) > th * th)
                continue;
            ++dists;
            sink.offer(set.distance(p, stats[p], q, stats[q], th), p, q);
        }
    }
    t.updates += updates;
    t.dists += dists;
}

// Block I against every block J >= I that this member searches, block I loaded when the first
// of them needs it.
template <class Sink>
void searchFrom(const RowBlocks& g, int64_t I, RowThread<Sink>& t) {
    bool loaded = false;
    for (int64_t J = I; J < g.blocks; ++J) {
        if (!g.searches(I, J) || g.collector.cancelled()) {
            g.collector.worked();  // a cancelled search skips the rest
            continue;
        }
        if (!loaded) {
            g.load(I, t.a);
            loaded = true;
        }
        const bool same = I == J;
        if (!same)
            g.load(J, t.b);
        measureBlocks(g, t, same ? t.a : t.b, same);
        g.collector.worked();
    }
}

// The blocked search of every admissible pair of rows, each pair that may beat the sink's
// threshold measured and offered to it.
template <class Sink>
void blockedRows(const ObjectSet& set, const std::vector<char>& isObject,
                 const std::vector<WindowStats>& stats, Collector& collector,
                 const std::function<Sink()>& sinkOf, int threads, FastStats& st, Team& team) {
    const int L = set.length;
    const int64_t B = rowsPerBlock(L);
    const RowBlocks g{.set = set,
                      .isObject = isObject,
                      .stats = stats,
                      .collector = collector,
                      .L = L,
                      .B = B,
                      .blocks = (set.positions + B - 1) / B,
                      .slack = 1e-15 * L,
                      .raw = set.raw,
                      .centre = set.raw ? boundFrame(set).centre : 0,
                      .members = team.size(),
                      .member = team.rank()};
    int64_t updates = 0, dists = 0;
    collector.startWork("blocks of rows", g.blocks * (g.blocks + 1) / 2);
    ParallelError failure;  // of a thread's blocks' allocation, which skips the others' work
#pragma omp parallel num_threads(threads) reduction(+ : updates, dists)
    {
        RowThread<Sink> t{sinkOf(), {}, {}};
        failure.run([&] {
            g.reserve(t.a);
            g.reserve(t.b);
        });
        // A thread takes the block I and every block J >= I after it.
#pragma omp for schedule(dynamic, 1)
        for (int64_t I = 0; I < g.blocks; ++I) {
            if (collector.cancelled() || failure.failed()) {
                collector.worked(g.blocks - I);
                continue;
            }
            searchFrom(g, I, t);
        }
        updates += t.updates;
        dists += t.dists;
    }
    failure.rethrow();
    st.updates = updates;
    st.dists = dists;
}

}  // namespace

void blockedRowSearch(const ObjectSet& set, const std::vector<char>& isObject,
                      const std::vector<WindowStats>& stats, Collector& collector, int threads,
                      FastStats& st, Team& team) {
    blockedRows<MotifSink>(
        set, isObject, stats, collector, [&] { return MotifSink(collector, set.length); }, threads,
        st, team);
}

namespace {

// The first estimate of the object of rank r in `key` (see seedProfile): its list, and with sides
// its left or right list, from the objects within `reach` ranks of it.
void seedOne(const ObjectSet& set, const std::vector<WindowStats>& stats,
             const std::vector<std::pair<float, int64_t>>& key, int64_t r, int64_t reach, int k,
             NeighbourProfile& out, bool sides) {
    const int64_t m = static_cast<int64_t>(key.size());
    const int64_t p = key[r].second;
    if (set.pairs.split > 0 && p >= set.pairs.split)
        return;  // a join's profile is the first input's
    double* best = out.distance.data() + p * k;
    int64_t* near = out.index.data() + p * k;
    for (int64_t s = std::max<int64_t>(0, r - reach); s < std::min(m, r + reach + 1); ++s) {
        const int64_t q = key[s].second;
        if (q == p || !set.admissible(std::min(p, q), std::max(p, q)))
            continue;
        if (!sides) {
            insertNeighbour(best, near, k, set.distance(p, stats[p], q, stats[q], best[k - 1]), q);
            continue;
        }
        // The side list's last entry is at least the full list's: measured within it.
        double* sideBest = (q < p ? out.leftDistance : out.rightDistance).data() + p * k;
        int64_t* sideNear = (q < p ? out.leftIndex : out.rightIndex).data() + p * k;
        const double d = set.distance(p, stats[p], q, stats[q], sideBest[k - 1]);
        insertNeighbour(best, near, k, d, q);
        insertNeighbour(sideBest, sideNear, k, d, q);
    }
}

// A first estimate of every object's nearest neighbours: its neighbours in the order of the
// slowest bound coordinate (often close), measured exactly, so that the search of every pair
// then measures only the few pairs that beat or tie it. With sides, each of those neighbours
// also enters the object's left or right list. The objects measured are counted on the meter; a
// cancelled search skips the rest.
void seedProfile(const ObjectSet& set, const std::vector<char>& isObject,
                 const std::vector<WindowStats>& stats, NeighbourProfile& out, int threads,
                 bool sides, const Collector& collector) {
    const int k = out.neighbors;
    const int64_t reach = std::max(8, k);  // neighbours on each side in that order
    const int64_t n = set.positions;
    const double inf = std::numeric_limits<double>::infinity();
    std::fill(out.distance.begin(), out.distance.end(), inf);
    std::fill(out.index.begin(), out.index.end(), int64_t{-1});
    if (sides) {
        out.leftDistance.assign(n * k, inf);
        out.rightDistance.assign(n * k, inf);
        out.leftIndex.assign(n * k, -1);
        out.rightIndex.assign(n * k, -1);
    }
    std::vector<int64_t> objects;
    for (int64_t p = 0; p < n; ++p)
        if (isObject[p])
            objects.push_back(p);
    const int64_t m = static_cast<int64_t>(objects.size());
    collector.startWork("nearest estimates", m);
    const BoundBasis basis(set.length);
    const BoundFrame frame = boundFrame(set);
    std::vector<std::pair<float, int64_t>> key(m);
    // Chunks of objects, the cancel flag read between them.
    constexpr int64_t kChunk = 1024;
    const int64_t chunks = (m + kChunk - 1) / kChunk;
#pragma omp parallel for num_threads(threads) schedule(static) if (m >= kParallelObjects)
    for (int64_t c = 0; c < chunks; ++c) {
        if (collector.cancelled())
            continue;
        for (int64_t r = c * kChunk; r < std::min(m, (c + 1) * kChunk); ++r) {
            const int64_t p = objects[r];
            float v[kBoundDims];
            frame.project(basis, set.at(p), stats[p], v);
            key[r] = {v[1], p};
        }
    }
    if (collector.cancelled())
        return;
    std::sort(key.begin(), key.end());
    // Each object's own list from its neighbours: no two threads write one list.
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (m >= kParallelObjects)
    for (int64_t c = 0; c < chunks; ++c) {
        if (!collector.cancelled())
            for (int64_t r = c * kChunk; r < std::min(m, (c + 1) * kChunk); ++r)
                seedOne(set, stats, key, r, reach, k, out, sides);
        collector.worked(std::min(m, (c + 1) * kChunk) - c * kChunk);
    }
}

}  // namespace

NeighbourProfile objectProfile(const ObjectSet& set, Collector& collector, int threads, Team& team,
                               int neighbors, bool sides) {
    if (sides && (!set.isWindows() || set.pairs.join()))
        error(kErrArgCount,
              "Left and right neighbours are those of the windows of one series, not of a "
              "join or a database");
    std::vector<WindowStats> stats;
    std::vector<char> isObject;
    statsOfAll(set, stats, isObject, threads, team);
    NeighbourProfile out;
    const int64_t n = set.positions;
    const int64_t candidates = set.pairs.split > 0 ? n - set.pairs.split : n;
    out.neighbors =
        static_cast<int>(std::clamp<int64_t>(neighbors, 1, std::max<int64_t>(1, candidates)));
    const int k = out.neighbors;
    out.distance.resize(n * k);
    out.index.resize(n * k);
    seedProfile(set, isObject, stats, out, threads, sides, collector);
    if (collector.cancelled())
        throw Cancelled();
    if (set.isWindows()) {
        const SideArrays arrays{out.leftDistance.data(), out.leftIndex.data(),
                                out.rightDistance.data(), out.rightIndex.data()};
        diagonalProfile(set.x, n, set.length, set.pairs, isObject, stats, out.distance.data(),
                        out.index.data(), collector, threads, out.stats, team, Lanes::kBest, true,
                        k, sides ? &arrays : nullptr, set.raw);
    } else {
        ProfileArrays arrays(out.distance.data(), out.index.data(), n, set.length, true, k);
        blockedRows<ProfileSink>(
            set, isObject, stats, collector, [&] { return arrays.sink(set.pairs.split == 0); },
            threads, out.stats, team);
    }
    if (collector.cancelled())
        throw Cancelled();  // the profile stopped before it was exact
    if (team.distributed())
        mergeProfiles(out, team);
    if (set.pairs.split > 0) {
        // The first input's objects, their neighbours counted from the second's start.
        const int64_t first = set.isWindows()
                                  ? std::max<int64_t>(0, set.pairs.split - set.length + 1)
                                  : set.pairs.split;
        out.distance.resize(first * k);
        out.index.resize(first * k);
        for (int64_t& j : out.index)
            if (j >= 0)
                j -= set.pairs.split;
    }
    return out;
}

RunResult runFastObjects(const ObjectSet& set, int threads, uint64_t seed, RunObserver& observer,
                         double startMs, FastPreparation prep, Team& team) {
    const double t1 = nowMs() - prep.seconds * 1000;
    const BoundBasis basis(set.length);
    const BoundFrame frame = boundFrame(set);
    std::vector<WindowStats> stats;
    std::vector<char> isObject;
    statsOfAll(set, stats, isObject, threads, team);
    FastObjects objects;
    objects.pairs = set.pairs;
    objects.margin = frame.margin;
    // The objects' positions, a chunk of positions a thread: counted, then written in place.
    {
        constexpr int64_t kChunk = int64_t{1} << 16;
        const int64_t chunks = (set.positions + kChunk - 1) / kChunk;
        std::vector<int64_t> start(chunks + 1, 0);
#pragma omp parallel for num_threads(threads) schedule(static) if (chunks > 1)
        for (int64_t c = 0; c < chunks; ++c)
            for (int64_t p = c * kChunk; p < std::min(set.positions, (c + 1) * kChunk); ++p)
                start[c + 1] += isObject[p];
        for (int64_t c = 0; c < chunks; ++c)
            start[c + 1] += start[c];
        objects.loc.resize(start[chunks]);
#pragma omp parallel for num_threads(threads) schedule(static) if (chunks > 1)
        for (int64_t c = 0; c < chunks; ++c) {
            int64_t at = start[c];
            for (int64_t p = c * kChunk; p < std::min(set.positions, (c + 1) * kChunk); ++p)
                if (isObject[p])
                    objects.loc[at++] = p;
        }
    }
    const int64_t n = objects.size();
    objects.vec.resize(static_cast<size_t>(n) * kBoundDims);  // first written by the projection
    // In a team, each member projects its part of the objects and the members share them.
    const std::pair<int64_t, int64_t> part = team.part(n);
    const int64_t i0 = part.first, i1 = part.second;  // named, for the parallel loop
#pragma omp parallel for num_threads(threads) schedule(static) if (i1 - i0 >= kParallelObjects)
    for (int64_t i = i0; i < i1; ++i) {
        const int64_t p = objects.loc[i];
        const WindowStats& s = stats[p];
        frame.project(basis, set.at(p), s, objects.vec.data() + i * kBoundDims);
    }
    team.shareParts(objects.vec.data(), sizeof(float) * kBoundDims, n);
    for (const SeedPair& s : set.seeds) {
        // Seeds of positions that are no objects (left out, or without shape) are dropped.
        const auto index = [&](int64_t p) {
            const auto at = std::lower_bound(objects.loc.begin(), objects.loc.end(), p);
            return at != objects.loc.end() && *at == p ? at - objects.loc.begin() : int64_t{-1};
        };
        const int64_t a = index(s.p), b = index(s.q);
        if (a >= 0 && b >= 0)
            objects.seeds.push_back({a, b, s.expect});
    }
    objects.distance = [&](int64_t a, int64_t b, double threshold) {
        const int64_t p = objects.loc[a], q = objects.loc[b];
        return set.distance(p, stats[p], q, stats[q], threshold);
    };
    objects.bruteForce = [&](Collector& collector, int nThreads, FastStats& st, Team& members) {
        bruteForceOf(set, isObject, stats, collector, nThreads, st, members);
    };
    prep.seconds = (nowMs() - t1) / 1000;
    return runFast(objects, set.length, threads, seed, prep, observer, startMs, team);
}

namespace {

// Appends to `out` the objects of the set's positions [first, last), in position order: each
// one's location, statistics and bound vector.
void produceObjects(const ObjectSet& set, const BoundBasis& basis, const BoundFrame& frame,
                    int64_t first, int64_t last, std::vector<DiskObject>& out, int threads) {
    if (last <= first)
        return;
    const size_t base = out.size();
    out.resize(base + static_cast<size_t>(last - first));
    std::vector<char> keep(static_cast<size_t>(last - first));
    // The values of the objects, read (and checked) at once where the set reads its file,
    // else where they are.
    std::vector<double> read;
    if (set.read) {
        const int64_t from = first * set.stride;
        read.resize(static_cast<size_t>((last - 1) * set.stride + set.length - from));
        set.read(from, static_cast<int64_t>(read.size()), read.data());
    }
    const double* values = set.read ? read.data() : set.at(first);
#pragma omp parallel for num_threads(threads) schedule(static) if (last - first >= kParallelObjects)
    for (int64_t p = first; p < last; ++p) {
        DiskObject& d = out[base + (p - first)];
        const double* v = values + (p - first) * set.stride;
        d.loc = p;
        keep[p - first] = set.stats(p, v, d.stats);
        if (keep[p - first])
            frame.project(basis, v, d.stats, d.vec);
    }
    size_t to = base;
    for (size_t i = 0; i < keep.size(); ++i)
        if (keep[i])
            out[to++] = out[base + i];
    out.resize(to);
}

}  // namespace

RunResult runFastObjectsOnDisk(const ObjectSet& set, const DiskPlan& plan, int threads,
                               uint64_t seed, RunObserver& observer, double startMs,
                               FastPreparation prep, Team& team) {
    const BoundBasis basis(set.length);
    const BoundFrame frame = boundFrame(set);
    DiskObjects objects;
    objects.positions = set.positions;
    objects.pairs = set.pairs;
    objects.margin = frame.margin;
    objects.farthest = frame.farthest;
    objects.produce = [&](int64_t first, int64_t last, std::vector<DiskObject>& out, int nThreads) {
        produceObjects(set, basis, frame, first, last, out, nThreads);
    };
    objects.valueBytes = sizeof(double) * static_cast<uint64_t>(set.isWindows() ? 1 : set.length);
    objects.distance = [&](const DiskObject& a, const DiskObject& b, double threshold) {
        if (!set.read)
            return set.distance(a.loc, a.stats, b.loc, b.stats, threshold);
        thread_local std::vector<double> va, vb;
        va.resize(set.length);
        vb.resize(set.length);
        set.read(a.loc * set.stride, set.length, va.data());
        set.read(b.loc * set.stride, set.length, vb.data());
        return objectDistance(va.data(), a.stats, vb.data(), b.stats, set.length, threshold);
    };
    // Objects of scale other than 1 (rare): their statistics from their values again.
    objects.statsOf = [&](int64_t p) {
        WindowStats s;
        if (!set.read) {
            set.stats(p, s);
            return s;
        }
        thread_local std::vector<double> v;
        v.resize(set.length);
        set.read(p * set.stride, set.length, v.data());
        set.stats(p, v.data(), s);
        return s;
    };
    objects.release = set.release;
    // Noise: the brute force over every position, with the statistics of each; the diagonal
    // kernel of windows also holds its own arrays and every value. Beyond the budget, say so.
    objects.bruteForce = [&](Collector& collector, int nThreads, FastStats& st, Team& members) {
        const uint64_t held =
            mulBytes(static_cast<uint64_t>(set.positions),
                     set.isWindows() ? kDiagonalBytesPerWindow : sizeof(WindowStats) + 1);
        if (held > plan.budget && members.root())
            warning("The bounds barely prune this data: the search of every pair holds about " +
                    formatSize(held) + ", beyond the memory budget of " + formatSize(plan.budget));
        std::vector<WindowStats> stats;
        std::vector<char> isObject;
        statsOfAll(set, stats, isObject, nThreads, members);
        bruteForceOf(set, isObject, stats, collector, nThreads, st, members);
        if (set.release)
            set.release();
    };
    return runFast(
        [&](Collector& collector) {
            return fastSearchOnDisk(objects, plan, set.length, collector, threads, team);
        },
        threads, seed, prep, observer, startMs, team);
}

}  // namespace motif
