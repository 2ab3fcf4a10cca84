#include "motif/diagonal_search.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "motif/object_set.h"

namespace motif {
namespace {

// Vectors of W doubles (and their comparison masks): 8 for AVX-512, 4 for AVX2, 2 for SSE2. The
// kernel holds sixteen or more diagonals in them (AVX-512 measured 3 to 8 % ahead of AVX2 here,
// on a processor that splits its vectors in two).
// They only pass between inlined functions, so their calling convention (which differs between
// those builds) never matters.
template <int W>
struct Width;
template <>
struct Width<8> {
    typedef double V __attribute__((vector_size(64)));
    typedef long long Mask __attribute__((vector_size(64)));
};
template <>
struct Width<4> {
    typedef double V __attribute__((vector_size(32)));
    typedef long long Mask __attribute__((vector_size(32)));
};
template <>
struct Width<2> {
    typedef double V __attribute__((vector_size(16)));
    typedef long long Mask __attribute__((vector_size(16)));
};
template <int W>
using Vec = typename Width<W>::V;
template <int W>
using Bits = typename Width<W>::Mask;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <int W>
[[gnu::always_inline]] inline Vec<W> load(const double* p) {
    Vec<W> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The arrays of the diagonal brute force, as plain pointers the compiler keeps in registers.
// Diagonal k holds the pairs (i, i + k) for rows i from lo(k) to hi(k): every row of a series
// (split 0), or the rows of the first input against the windows of the second (a join).
struct Diagonals {
    static constexpr int64_t kExact = 1024;  // steps between exact dot products
    static constexpr int kWays = 32;         // diagonals of a group, updated row by row

    const double* x;      // the values
    const double* c;      // the values centred, 0 where not finite or huge
    const double* reach;  // largest square of a centred value an update may have touched
    const char* kind;     // 0 no object, 1 object, 2 object measured directly
    const double* mc;     // centred mean of each window
    const double* h;      // 1 / (sd sqrt(L)) of each window
    const WindowStats* stats;
    const double* hv;          // h of an object, 0 for one measured directly, NaN for no object
    const long long* special;  // all bits set for an object measured directly, else 0
    // For an object measured directly, the offset of its value farthest from its mean (a spike);
    // -1 for the others.
    const int* peak;
    // Each window's share of the error bound of the lanes' test, eps L reach + 2e-16 L mc^2.
    const double* share;
    int length;
    double eps;  // relative error of a dot product
    int64_t windows;
    bool anyDirect;   // some window is measured directly
    int64_t split;    // 0, or the first window of the second input
    int64_t rowsEnd;  // rows below this (the first input's windows)
    // Raw distances: d^2 = ss_i + ss_j - 2 qt from each window's sum of squares of its centred
    // values `ss`, its share `rawShare` of the error bound of that (see rawArrays), and for the
    // lanes `rawLane` = rawShare - ss (NaN where no object, 0 where measured directly).
    bool raw = false;
    const double* ss = nullptr;
    const double* rawShare = nullptr;
    const double* rawLane = nullptr;

    int64_t lo(int64_t k) const { return std::max<int64_t>(0, split - k); }
    int64_t hi(int64_t k) const { return std::min(rowsEnd, windows - k); }

    double exactDot(int64_t i, int64_t j) const {
        double qt = 0;
        for (int m = 0; m < length; ++m)
            qt += c[i + m] * c[j + m];
        return qt;
    }

    // Tests the pair (i, j) whose centred dot product is qt: true when the distance it gives, less
    // its error, may be within `best` and the pair must be measured.
    static bool mayWin(const char* kind, const double* mc, const double* h, const double* reach,
                       double L, double eps, int64_t i, int64_t j, double qt, double best) {
        if (kind[i] == 0 || kind[j] == 0)
            return false;
        if (kind[i] != 1 || kind[j] != 1)
            return true;
        // d^2 = 2L (1 - rho) with rho = (qt - L ma mb) / (L sa sb) = (qt - L ma mb) h_a h_b.
        const double s = h[i] * h[j];
        const double mm = mc[i] * mc[j];
        const double rho = (qt - L * mm) * s;
        const double err =
            (eps * L * std::max(reach[i], reach[j]) + 4e-16 * L * std::fabs(mm)) * s + 1e-12;
        return 2 * L * (1 - rho - err) <= best * best;
    }

    // mayWin for raw distances: d^2 = ss_i + ss_j - 2 qt less its error bound, against best^2
    // (its rounding covered by a relative 1e-15).
    static bool mayWinRaw(const char* kind, const double* ss, const double* share, int64_t i,
                          int64_t j, double qt, double best) {
        if (kind[i] == 0 || kind[j] == 0)
            return false;
        if (kind[i] != 1 || kind[j] != 1)
            return true;
        const double d2 = (ss[i] + ss[j]) - 2 * qt;
        return d2 - (share[i] + share[j]) <= best * best * (1 + 1e-15);
    }
    bool mayWinAny(int64_t i, int64_t j, double qt, double best) const {
        return raw ? mayWinRaw(kind, ss, rawShare, i, j, qt, best)
                   : mayWin(kind, mc, h, reach, length, eps, i, j, qt, best);
    }

    // The exact distance of windows i and j when it is at most `threshold`, above it otherwise:
    // objectDistance's, never inlined into the kernels (it rounds as every other measure of a
    // pair does, with no fused multiply-adds).
    [[gnu::noinline]] double measure(int64_t i, int64_t j, double threshold) const;
};

double Diagonals::measure(int64_t i, int64_t j, double threshold) const {
    const WindowStats& a = stats[i];
    const WindowStats& b = stats[j];
    const double t2 = threshold * threshold;
    // A window measured directly is most often one with a spike, far from nearly every other
    // window at the spike's offset alone: that one term decides most of its pairs.
    for (const int m : {peak[i], peak[j]})
        if (m >= 0) {
            const double e = a.normalized(x[i + m]) - b.normalized(x[j + m]);
            if (e * e > t2)
                return std::sqrt(e * e);
        }
    return objectDistance(x + i, a, x + j, b, length, threshold);
}

// What the pairs of row i with the P W windows from j0 must reach to be measured, for a sink of
// per-window needs: the row's need, or (a pair lowering both windows' lists) the smaller of it
// and the column's. Each window's need is read once: other threads raise it meanwhile, and a
// minimum of two reads of one need could take the stricter, newer one for a pair that the other
// window of the pair still needs.
template <int W, int P, class Sink>
[[gnu::always_inline]] inline void windowNeeds(const Sink& sink, int64_t i, int64_t j0,
                                               Vec<W>* need) {
    const Vec<W> row = Vec<W>{} + sink.need(i);
    for (int p = 0; p < P; ++p) {
        if (sink.both) {
            const Vec<W> column = load<W>(sink.needs() + j0 + p * W);
            need[p] = row < column ? row : column;
        } else {
            need[p] = row;
        }
    }
}

// Rows i0 .. i1 - 1 of the Ways diagonals from k0: the exact dot products at row i0, then each
// row's in O(1) from the one before, in vectors of W; every pair that may beat the sink's
// threshold is measured. Returns the pairs measured. Inlined into one function per instruction
// set and sink below; kRaw: the test of raw distances.
template <int W, int Ways, class Sink, bool kDirect, bool kRaw>
[[gnu::always_inline]] inline int64_t scanRowsBody(const Diagonals& d, int64_t k0, int64_t i0,
                                                   int64_t i1, Sink& sink) {
    using V = Vec<W>;
    using Mask = Bits<W>;
    constexpr int P = Ways / W;  // vectors of one row
    static_assert(P * W == Ways && Diagonals::kWays % Ways == 0);
    const double* const cc = d.c;
    const char* const kd = d.kind;
    const double *const m = d.mc, *const hh = d.h, *const rr = d.reach, *const hv = d.hv;
    const double* const sh = d.share;
    const long long* const special = d.special;
    const int length = d.length;
    const double L = length, e = d.eps;
    V q[P] = {};
    for (int k = 0; k < length; ++k)
        for (int p = 0; p < P; ++p)
            q[p] += cc[i0 + k] * load<W>(cc + i0 + k0 + p * W + k);
    int64_t found = 0;
    for (int64_t i = i0; i < i1; ++i) {
        const int64_t j0 = i + k0;
        if (i > i0) {
            const double in = cc[i + length - 1], out = cc[i - 1];
            for (int p = 0; p < P; ++p)
                q[p] +=
                    in * load<W>(cc + j0 + p * W + length - 1) - out * load<W>(cc + j0 + p * W - 1);
        }
        if (kd[i] == 0)
            continue;
        Mask cand[P];
        if (kRaw && kd[i] == 1) {
            // The raw lane test: a pair may win when 2 q + rawLane_i + rawLane_j, that is its
            // error bound less its square distance, reaches -t^2. A window's need (its
            // correlationNeed, 1 - 1e-12 - t^2 / (2L)) gives -t^2 as (need - (1 - 1e-12)) 2L,
            // widened for the rounding of the need and of that (relative to t^2, and the ulps
            // of a need near 1).
            const double* const rl = d.rawLane;
            const V ri = V{} + rl[i];
            const double rawScale = 2 * L * (1 + 1e-15), rawFloor = 1e-15 * 2 * L;
            V need[P];
            if constexpr (Sink::kPerWindow) {
                windowNeeds<W, P>(sink, i, j0, need);
                for (V& n : need)
                    n = (n - (1 - 1e-12)) * rawScale - rawFloor;
            } else {
                for (V& n : need)
                    n = V{} - sink.best * sink.best * (1 + 1e-15);
            }
            for (int p = 0; p < P; ++p) {
                const int64_t j = j0 + p * W;
                cand[p] = (q[p] + q[p]) + (ri + load<W>(rl + j)) >= need[p];
                if constexpr (kDirect) {
                    Mask direct;
                    std::memcpy(&direct, special + j, sizeof direct);
                    cand[p] |= direct;
                }
            }
        } else if (kd[i] == 1) {
            // The test of mayWin for every lane, looser and cheaper: with h = hi hj, rho =
            // (q - L mi mj) h, and its error bound (eps L max(ri, rj) + 4e-16 L |mi mj|) h +
            // 1e-12 taken as (share_i + share_j) h + 1e-12 (share = eps L r + 2e-16 L m^2 is at
            // least half of it, as ri + rj >= max(ri, rj) and mi^2 + mj^2 >= 2 |mi mj|), a pair may
            // win when (q + share_i + share_j - L mi mj) hj hi >= 1 - 1e-12 - t^2 / (2L). A larger
            // error bound only measures more pairs; a window j measured directly is always a
            // candidate, whatever its dot products hold.
            const V si = V{} + sh[i], lmi = V{} + L * m[i], hi = V{} + hh[i];
            V need[P];
            if constexpr (Sink::kPerWindow)
                windowNeeds<W, P>(sink, i, j0, need);
            else
                for (V& n : need)
                    n = V{} + sink.need;
            for (int p = 0; p < P; ++p) {
                const int64_t j = j0 + p * W;
                const V x = q[p] + (si + load<W>(sh + j)) - lmi * load<W>(m + j);
                cand[p] = x * load<W>(hv + j) * hi >= need[p];
                if constexpr (kDirect) {
                    Mask direct;
                    std::memcpy(&direct, special + j, sizeof direct);
                    cand[p] |= direct;
                }
            }
        } else {
            for (Mask& c : cand)
                c = Mask{} - 1;
        }
        Mask any = cand[0];
        for (int p = 1; p < P; ++p)
            any |= cand[p];
        long long anyLane = 0;
        for (int u = 0; u < W; ++u)
            anyLane |= any[u];
        if (!anyLane)
            continue;
        for (int u = 0; u < Ways; ++u) {
            if (!cand[u / W][u % W])
                continue;
            const int64_t j = j0 + u;
            const double t = sink.threshold(i, j);
            const bool may =
                kRaw ? Diagonals::mayWinRaw(kd, d.ss, d.rawShare, i, j, q[u / W][u % W], t)
                     : Diagonals::mayWin(kd, m, hh, rr, L, e, i, j, q[u / W][u % W], t);
            if (may) {
                ++found;
                sink.offer(d.measure(i, j, t), i, j);
            }
        }
    }
    return found;
}

template <class Sink>
using ScanRows = int64_t (*)(const Diagonals& d, int64_t k0, int64_t i0, int64_t i1, Sink& sink);

// One kernel per instruction set, sink, whether any window is measured directly (values near
// the ends of the double range: rare, and a load and a test fewer for each lane without them)
// and whether the distances are raw. Each takes the group's diagonals at least sixteen and at
// least four vectors at a time (AVX-512: all 32; as many as the registers hold without
// spilling), the narrower ones in two runs over the rows, whose values stay in cache from the
// first run (groups of 32 diagonals read the values and per-window arrays from memory half as
// often as groups of 16: 20 % faster on 15 threads).
template <int W, class Sink, bool kDirect, bool kRaw>
[[gnu::always_inline]] inline int64_t scanRowsRuns(const Diagonals& d, int64_t k0, int64_t i0,
                                                   int64_t i1, Sink& sink) {
    constexpr int kRun = std::max(4 * W, 16);
    int64_t found = 0;
    for (int off = 0; off < Diagonals::kWays; off += kRun)
        found += scanRowsBody<W, kRun, Sink, kDirect, kRaw>(d, k0 + off, i0, i1, sink);
    return found;
}

template <class Sink, bool kDirect, bool kRaw>
__attribute__((target("avx2,fma"))) int64_t scanRowsAvx2(const Diagonals& d, int64_t k0, int64_t i0,
                                                         int64_t i1, Sink& sink) {
    return scanRowsRuns<4, Sink, kDirect, kRaw>(d, k0, i0, i1, sink);
}

template <class Sink, bool kDirect, bool kRaw>
__attribute__((target("avx512f,avx512dq,fma"))) int64_t scanRowsAvx512(const Diagonals& d,
                                                                       int64_t k0, int64_t i0,
                                                                       int64_t i1, Sink& sink) {
    return scanRowsRuns<8, Sink, kDirect, kRaw>(d, k0, i0, i1, sink);
}

template <class Sink, bool kDirect, bool kRaw>
int64_t scanRowsSse2(const Diagonals& d, int64_t k0, int64_t i0, int64_t i1, Sink& sink) {
    return scanRowsRuns<2, Sink, kDirect, kRaw>(d, k0, i0, i1, sink);
}
#pragma GCC diagnostic pop

template <class Sink, bool kRaw>
ScanRows<Sink> kernelOf(Isa isa, bool direct) {
    return direct ? pickIsa<ScanRows<Sink>>(isa, scanRowsSse2<Sink, true, kRaw>,
                                            scanRowsAvx2<Sink, true, kRaw>,
                                            scanRowsAvx512<Sink, true, kRaw>)
                  : pickIsa<ScanRows<Sink>>(isa, scanRowsSse2<Sink, false, kRaw>,
                                            scanRowsAvx2<Sink, false, kRaw>,
                                            scanRowsAvx512<Sink, false, kRaw>);
}

template <class Sink>
ScanRows<Sink> kernelFor(Isa isa, bool direct, bool raw) {
    return raw ? kernelOf<Sink, true>(isa, direct) : kernelOf<Sink, false>(isa, direct);
}

// Diagonals k0 .. k0 + kWays - 1 (those that exist): every pair (i, i + k) of their rows. The
// rows all of them have go through the kernel; the few rows only some have, one by one.
template <class Sink>
void scanGroup(const Diagonals& d, ScanRows<Sink> kernel, int64_t k0, Sink& sink, int64_t& updates,
               int64_t& dists, bool commonDone = false) {
    const int ways = static_cast<int>(std::min<int64_t>(Diagonals::kWays, d.windows - k0));
    int64_t found = 0;
    sink.refresh();
    auto one = [&](int64_t i, int64_t j, double qt) {
        const double t = sink.threshold(i, j);
        if (d.mayWinAny(i, j, qt, t)) {
            ++found;
            sink.offer(d.measure(i, j, t), i, j);
        }
    };
    // Rows every diagonal of the group has (unless the caller scanned them).
    const int64_t cLo = d.lo(k0), cHi = std::max(cLo, d.hi(k0 + ways - 1));
    for (int64_t i0 = cLo; i0 < cHi && !commonDone; i0 += Diagonals::kExact) {
        const int64_t i1 = std::min(cHi, i0 + Diagonals::kExact);
        if (ways == Diagonals::kWays) {
            found += kernel(d, k0, i0, i1, sink);
            continue;
        }
        double qt[Diagonals::kWays] = {};
        for (int u = 0; u < ways; ++u)
            qt[u] = d.exactDot(i0, i0 + k0 + u);
        for (int64_t i = i0; i < i1; ++i) {
            if (i > i0) {
                const double out = d.c[i - 1], in = d.c[i + d.length - 1];
                for (int u = 0; u < ways; ++u) {
                    const int64_t j = i + k0 + u;
                    qt[u] += in * d.c[j + d.length - 1] - out * d.c[j - 1];
                }
            }
            for (int u = 0; u < ways; ++u)
                one(i, i + k0 + u, qt[u]);
        }
    }
    // The rows of each diagonal before and after those.
    for (int u = 0; u < ways; ++u) {
        const int64_t k = k0 + u, lo = d.lo(k), hi = d.hi(k);
        for (int64_t i = lo; i < std::min(cLo, hi); ++i)
            one(i, i + k, d.exactDot(i, i + k));
        for (int64_t i = std::max(cHi, lo); i < hi; ++i)
            one(i, i + k, d.exactDot(i, i + k));
        updates += std::max<int64_t>(0, hi - lo);
    }
    dists += found;
}

// The work of group g of the diagonals from `first`, as the meter counts it: the rows of its
// first diagonal.
int64_t groupWork(const Diagonals& d, int64_t first, int64_t g) {
    const int64_t k = first + g * Diagonals::kWays;
    return std::max<int64_t>(0, d.hi(k) - d.lo(k));
}

// Groups g0 .. g1 - 1 of the diagonals from `first`: the rows all diagonals of a group have, a
// run of kExact rows at a time for every group in turn, so that the values and per-window arrays
// neighbouring groups read stay in cache (group by group, each row brought its values in from
// memory for one group alone); then each group's other rows. The rows done are counted on the
// meter after each run, and a cancelled search stops after the run in hand (its work then counts
// as done).
template <class Sink>
void scanBlock(const Diagonals& d, ScanRows<Sink> kernel, int64_t first, int64_t g0, int64_t g1,
               Sink& sink, int64_t& updates, int64_t& dists, const Collector& collector) {
    constexpr int64_t W = Diagonals::kWays, kExact = Diagonals::kExact;
    const auto full = [&](int64_t g) { return d.windows - (first + g * W) >= W; };
    int64_t runs = 0, work = 0;
    for (int64_t g = g0; g < g1; ++g) {
        work += groupWork(d, first, g);
        if (full(g)) {
            const int64_t k0 = first + g * W, lo = d.lo(k0);
            runs = std::max(runs, (std::max(lo, d.hi(k0 + W - 1)) - lo + kExact - 1) / kExact);
        }
    }
    int64_t found = 0, counted = 0;
    for (int64_t r = 0; r < runs; ++r) {
        if (collector.cancelled())
            break;
        int64_t rows = 0;
        for (int64_t g = g0; g < g1; ++g) {
            if (!full(g))
                continue;
            const int64_t k0 = first + g * W, lo = d.lo(k0), hi = std::max(lo, d.hi(k0 + W - 1));
            const int64_t i0 = lo + r * kExact;
            if (i0 < hi) {
                sink.refresh();
                const int64_t i1 = std::min(hi, i0 + kExact);
                found += kernel(d, k0, i0, i1, sink);
                rows += i1 - i0;
            }
        }
        collector.worked(rows);
        counted += rows;
    }
    dists += found;
    if (!collector.cancelled())
        for (int64_t g = g0; g < g1; ++g)
            scanGroup<Sink>(d, kernel, first + g * W, sink, updates, dists, full(g));
    collector.worked(work - counted);
}

// The values whose products the diagonals sum: [lo, hi].
struct Range {
    double lo, hi;
};

// Within kHuge of 0, sums of products cannot overflow. Narrower where a few values lie far from
// all others (spikes): values farther from the median than kSpread times a high quantile of the
// distance to it (both taken from a strided sample, the same whatever the thread count), unless
// the windows holding them are more than an eighth of all (measured directly, they would cost
// more than their wide error bounds do).
Range regularRange(const double* x, int64_t count, int64_t windows, int length) {
    constexpr double kHuge = 1e150, kSpread = 64;
    constexpr int64_t kSample = 1 << 16;
    const Range wide{-kHuge, kHuge};
    std::vector<double> sample;
    const int64_t stride = std::max<int64_t>(1, count / kSample);
    for (int64_t k = 0; k < count; k += stride)
        if (x[k] >= wide.lo && x[k] <= wide.hi)
            sample.push_back(x[k]);
    if (sample.size() < 2)
        return wide;
    const auto mid = sample.begin() + static_cast<int64_t>(sample.size() / 2);
    std::nth_element(sample.begin(), mid, sample.end());
    const double median = *mid;
    for (double& v : sample)
        v = std::fabs(v - median);
    // Spikes among fewer than 1 / (16 LENGTH) of the values lie beyond this quantile: their
    // windows, at most a sixteenth of all, are then measured directly.
    const double level = 1 - 1 / (16.0 * length);
    const auto high = sample.begin() + static_cast<int64_t>(level * (sample.size() - 1));
    std::nth_element(sample.begin(), high, sample.end());
    const double spread = kSpread * *high;
    if (!(spread > 0) || !std::isfinite(median + spread))
        return wide;
    const Range r{std::max(wide.lo, median - spread), std::min(wide.hi, median + spread)};
    // The windows that would be measured directly for it.
    int64_t held = 0, lastOut = -1;
    for (int64_t k = 0; k < count; ++k) {
        if (std::isfinite(x[k]) && !(x[k] >= r.lo && x[k] <= r.hi))
            lastOut = k;
        const int64_t first = k - length + 1;  // the window ending at k
        if (first >= 0 && lastOut >= first)
            ++held;
    }
    return held <= windows / 8 ? r : wide;
}

// The offset of the value of window w farthest from the window's mean.
int peakOffset(const double* w, int length, const WindowStats& st) {
    int at = 0;
    double far = -1;
    for (int m = 0; m < length; ++m)
        if (const double v = std::fabs(st.normalized(w[m])); v > far) {
            far = v;
            at = m;
        }
    return at;
}

// Per window i, the largest square of a centred value an update of its dot products since the
// last exact one can have touched: a sliding maximum over c[i - kExact, i + length).
std::vector<double> reachOf(const std::vector<double>& c, int64_t windows, int length) {
    constexpr int64_t kExact = Diagonals::kExact;
    const int64_t count = static_cast<int64_t>(c.size());
    std::vector<double> sq(count), reach(windows);
    for (int64_t k = 0; k < count; ++k)
        sq[k] = c[k] * c[k];
    std::vector<int64_t> dq;  // indices of sq, their values decreasing
    size_t head = 0;
    int64_t next = 0;
    for (int64_t i = 0; i < windows; ++i) {
        const int64_t hi = std::min(count, i + length), lo = std::max<int64_t>(0, i - kExact);
        for (; next < hi; ++next) {
            while (dq.size() > head && sq[dq.back()] <= sq[next])
                dq.pop_back();
            dq.push_back(next);
        }
        while (dq[head] < lo)
            ++head;
        reach[i] = sq[dq[head]];
    }
    return reach;
}

// The arrays the diagonals read, made once per search.
class DiagonalData {
  public:
    DiagonalData(const double* x, int64_t windows, int length, int64_t split,
                 const std::vector<char>& isObject, const std::vector<WindowStats>& stats,
                 bool raw);
    const Diagonals& diagonals() const { return d_; }

  private:
    void rawArrays(int64_t windows, int length);

    std::vector<double> c_, reach_, mc_, isd_, hv_, share_, ss_, rawShare_, rawLane_;
    std::vector<char> kind_;
    std::vector<long long> special_;
    std::vector<int> peak_;
    Diagonals d_;
};

DiagonalData::DiagonalData(const double* x, int64_t windows, int length, int64_t split,
                           const std::vector<char>& isObject, const std::vector<WindowStats>& stats,
                           bool raw) {
    constexpr int64_t kExact = Diagonals::kExact;
    const int64_t count = windows + length - 1;
    // Values centred on their mean (a shift leaves z-normalised distances alone and keeps the
    // dot products small). Values that are not finite belong to no object; values outside the
    // regular range (see regularRange: near the ends of the double range, or rare spikes) make
    // their windows measured directly. Both count as 0 in the dot products, so they never reach
    // the other windows' ones: a spike would otherwise widen the error bound of every pair whose
    // dot product it passed through since the last exact one, and have nearly all measured.
    const Range regular = regularRange(x, count, windows, length);
    const auto usable = [&](double v) { return v >= regular.lo && v <= regular.hi; };
    double sum = 0;
    int64_t finite = 0;
    for (int64_t k = 0; k < count; ++k)
        if (usable(x[k])) {
            sum += x[k];
            ++finite;
        }
    const double centre = finite ? sum / finite : 0;
    c_.resize(count);
    std::vector<int64_t> hugeBefore(count + 1, 0);  // values outside the range among the first k
    for (int64_t k = 0; k < count; ++k) {
        c_[k] = usable(x[k]) ? x[k] - centre : 0;
        hugeBefore[k + 1] = hugeBefore[k] + (std::isfinite(x[k]) && !usable(x[k]));
    }
    reach_ = reachOf(c_, windows, length);
    const double L = length;
    const double eps = 1e-15 * (L + 2 * kExact);  // relative error of a dot product, generous
    // Per window: 0 no object, 1 object, 2 object measured directly (a value outside the regular
    // range, or one near the ends of the double range); the centred mean and the inverse
    // deviation.
    kind_.resize(windows);
    mc_.resize(windows);
    isd_.resize(windows);
    hv_.resize(windows);
    special_.resize(windows);
    peak_.resize(windows);
    share_.resize(windows);
    for (int64_t i = 0; i < windows; ++i) {
        const bool huge = hugeBefore[i + length] != hugeBefore[i];
        kind_[i] = !isObject[i] ? 0 : stats[i].scale != 1 || huge ? 2 : 1;
        mc_[i] = kind_[i] == 1 ? (stats[i].ref - centre) + stats[i].mean : 0;
        isd_[i] = 1 / (stats[i].sd * std::sqrt(static_cast<double>(length)));
        hv_[i] = kind_[i] == 1   ? isd_[i]
                 : kind_[i] == 2 ? 0
                                 : std::numeric_limits<double>::quiet_NaN();
        special_[i] = kind_[i] == 2 ? -1 : 0;
        peak_[i] = kind_[i] == 2 ? peakOffset(x + i, length, stats[i]) : -1;
        share_[i] = eps * L * reach_[i] + 2e-16 * L * mc_[i] * mc_[i];
    }
    d_ = Diagonals{x,
                   c_.data(),
                   reach_.data(),
                   kind_.data(),
                   mc_.data(),
                   isd_.data(),
                   stats.data(),
                   hv_.data(),
                   special_.data(),
                   peak_.data(),
                   share_.data(),
                   length,
                   eps,
                   windows,
                   std::find(kind_.begin(), kind_.end(), char{2}) != kind_.end(),
                   split,
                   split > 0 ? split : windows};
    if (raw)
        rawArrays(windows, length);
}

// The arrays of the raw test. Each window's sum of squares of its centred values slides from
// the one before and is summed afresh every 64 windows, so its error stays within
// 1.1e-16 (L + 128) L reach <= eps L reach (reach bounds every square it touched). The error of
// d^2 = ss_i + ss_j - 2 qt is then at most eps L (reach_i + reach_j) for the sums of squares and
// 2 eps L max(reach_i, reach_j) for the dot product; the centring of the values, the sums of the
// lanes and the rounding of the exact measure add less than eps L (reach_i + reach_j) more
// (every square distance is at most 2 (ss_i + ss_j) <= 2 L (reach_i + reach_j)). The share of a
// window is twice all that, 6 eps L reach.
void DiagonalData::rawArrays(int64_t windows, int length) {
    constexpr int64_t kFresh = 64;
    ss_.resize(windows);
    rawShare_.resize(windows);
    rawLane_.resize(windows);
    const double* c = c_.data();
    double run = 0;
    for (int64_t i = 0; i < windows; ++i) {
        if (i % kFresh == 0) {
            run = 0;
            for (int m = 0; m < length; ++m)
                run += c[i + m] * c[i + m];
        } else {
            run += c[i + length - 1] * c[i + length - 1] - c[i - 1] * c[i - 1];
        }
        ss_[i] = std::max(run, 0.0);
        rawShare_[i] = 6 * d_.eps * length * reach_[i];
        rawLane_[i] = kind_[i] == 1   ? rawShare_[i] - ss_[i]
                      : kind_[i] == 2 ? 0
                                      : std::numeric_limits<double>::quiet_NaN();
    }
    d_.raw = true;
    d_.ss = ss_.data();
    d_.rawShare = rawShare_.data();
    d_.rawLane = rawLane_.data();
}

// Every diagonal from `clear` on, in groups of kWays and blocks of kBlockGroups groups, over the
// threads; a team takes the blocks round robin (neighbouring blocks cost the same).
constexpr int64_t kBlockGroups = 8;
template <class Sink>
void scanDiagonals(const Diagonals& d, int64_t clear, Isa isa, Collector& collector,
                   const std::function<Sink()>& sinkOf, int threads, FastStats& st, Team& team) {
    const ScanRows<Sink> kernel = kernelFor<Sink>(isa, d.anyDirect, d.raw);
    const int64_t first = std::max<int64_t>(clear, 1);
    const int64_t groups =
        std::max<int64_t>(0, (d.windows - first + Diagonals::kWays - 1) / Diagonals::kWays);
    int64_t updates = 0, dists = 0;
    const int64_t members = team.size(), member = team.rank();
    // Work counted in rows of the group's first diagonal.
    int64_t work = 0;
    for (int64_t g = 0; g < groups; ++g)
        work += groupWork(d, first, g);
    collector.startWork("diagonals", work);
    const int64_t blocks = (groups + kBlockGroups - 1) / kBlockGroups;
#pragma omp parallel num_threads(threads) reduction(+ : updates, dists)
    {
        Sink sink = sinkOf();
#pragma omp for schedule(dynamic, 1)
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t g0 = b * kBlockGroups, g1 = std::min(groups, g0 + kBlockGroups);
            if (b % members == member && !collector.cancelled()) {  // a cancelled search skips
                scanBlock<Sink>(d, kernel, first, g0, g1, sink, updates, dists, collector);
                continue;
            }
            // Another member's block, or a cancelled search: counted as done at once.
            for (int64_t g = g0; g < g1; ++g)
                collector.worked(groupWork(d, first, g));
        }
    }
    st.updates = updates;
    st.dists = dists;
}

}  // namespace

// Every admissible pair of windows along the diagonals of the pair matrix: the dot product of
// windows i and i + k follows from that of i - 1 and i - 1 + k in O(1), and gives the distance
// through the windows' means and deviations. Rounding makes that distance approximate, so a pair
// is measured exactly whenever the approximation, less a bound of its error, is within the
// threshold; dot products are recomputed every kExact steps to keep that error small.
void diagonalSearch(const double* x, int64_t windows, int length, const PairRule& pairs,
                    const std::vector<char>& isObject, const std::vector<WindowStats>& stats,
                    Collector& collector, int threads, FastStats& st, Team& team, Isa isa,
                    bool raw) {
    const DiagonalData data(x, windows, length, pairs.split, isObject, stats, raw);
    scanDiagonals<MotifSink>(
        data.diagonals(), pairs.separation, isa, collector,
        [&] { return MotifSink(collector, length); }, threads, st, team);
}

void diagonalProfile(const double* x, int64_t windows, int length, const PairRule& pairs,
                     const std::vector<char>& isObject, const std::vector<WindowStats>& stats,
                     double* distance, int64_t* index, Collector& collector, int threads,
                     FastStats& st, Team& team, Isa isa, bool seeded, int neighbors,
                     const SideArrays* sides, bool raw) {
    ProfileArrays arrays(distance, index, windows, length, seeded, neighbors);
    const DiagonalData data(x, windows, length, pairs.split, isObject, stats, raw);
    if (!sides) {
        scanDiagonals<ProfileSink>(
            data.diagonals(), pairs.separation, isa, collector,
            [&] { return arrays.sink(pairs.split == 0); }, threads, st, team);
        return;
    }
    ProfileArrays left(sides->leftDistance, sides->leftIndex, windows, length, seeded, neighbors);
    ProfileArrays right(sides->rightDistance, sides->rightIndex, windows, length, seeded,
                        neighbors);
    // The side lists are lowered a window at a time, by SidesSink::offer.
    scanDiagonals<SidesSink>(
        data.diagonals(), pairs.separation, isa, collector,
        [&] {
            return SidesSink{arrays.sink(true), left.sink(false), right.sink(false)};
        },
        threads, st, team);
}

}  // namespace motif
