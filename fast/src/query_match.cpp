#include "motif/query_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "motif/object_set.h"
#include "motif/parallel_error.h"

namespace motif {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Windows a step of the loops that check for cancelling and count their work.
constexpr int64_t kStep = 4096;
// Windows whose bound vectors are held in cache while every query of a batch is tested on them.
constexpr int64_t kBlock = 1024;

typedef float Lanes __attribute__((vector_size(4 * kMatchLanes)));

// The squared distances of the bound vector q from those of `blocks` blocks of windows at vec,
// a lane a window; in the widest instructions the processor runs.
__attribute__((target_clones("avx2", "default"))) void blockKeys(const float* vec, const float* q,
                                                                 int64_t blocks, float* out) {
    for (int64_t b = 0; b < blocks; ++b) {
        const float* s = vec + b * kMatchLanes * kBoundDims;
        Lanes acc = Lanes{};
        for (int k = 0; k < kBoundDims; ++k) {
            Lanes x;
            std::memcpy(&x, s + k * kMatchLanes, sizeof x);
            const Lanes d = x - q[k];
            acc += d * d;
        }
        std::memcpy(out + b * kMatchLanes, &acc, sizeof acc);
    }
}

// Windows a step of the distance profile's kernel: each lane a window, its sums taken in the
// order of windowStats and objectDistance, so that each is the same number they give.
constexpr int kProfileLanes = 8;
typedef double Quad __attribute__((vector_size(8 * 4)));
static_assert(kProfileLanes == 8, "two vectors of four windows");

// laneDistances for the four windows at x: vectors of four, which the processor runs far faster
// than vectors of eight.
[[gnu::always_inline]] inline void quadDistances(const double* zq, const double* x, int n,
                                                 double* out, bool* plain) {
    Quad ref, sum = Quad{}, same = Quad{};
    std::memcpy(&ref, x, sizeof ref);
    for (int k = 0; k < n; ++k) {
        Quad v;
        std::memcpy(&v, x + k, sizeof v);
        sum += v - ref;
        same += v == ref ? Quad{} : Quad{} + 1;
    }
    const Quad mean = sum / n;
    Quad ds = Quad{}, ss = Quad{};
    for (int k = 0; k < n; ++k) {
        Quad v;
        std::memcpy(&v, x + k, sizeof v);
        const Quad d = (v - ref) - mean;
        ds += d;
        ss += d * d;
    }
    const Quad c = ds / n;
    const Quad m = mean + c;
    Quad sd;
    for (int l = 0; l < 4; ++l) {
        sd[l] = std::sqrt(std::max(0.0, ss[l] - c[l] * ds[l]) / n);
        plain[l] = std::isfinite(sum[l]) && same[l] != 0 && std::isfinite(m[l]) &&
                   std::isfinite(sd[l]) && sd[l] > 0;
        if (!plain[l])
            sd[l] = 1;  // no use: the lane is measured apart
    }
    Quad acc = Quad{};
    for (int k = 0; k < n; ++k) {
        Quad v;
        std::memcpy(&v, x + k, sizeof v);
        const Quad d = zq[k] - ((v - ref) - m) / sd;
        acc += d * d;
    }
    for (int l = 0; l < 4; ++l)
        out[l] = std::sqrt(acc[l]);
}

// The exact distances of the normalised query zq (zq[k] = its stats' normalized(q[k])) to the
// kProfileLanes windows at x, or, for a lane whose statistics take windowStats' other paths
// (no shape, a value that is not finite, values near the ends of the double range), false in
// `plain` and nothing for that lane.
__attribute__((target_clones("avx2", "default"))) void laneDistances(const double* zq,
                                                                     const double* x, int n,
                                                                     double* out, bool* plain) {
    quadDistances(zq, x, n, out, plain);
    quadDistances(zq, x + 4, n, out + 4, plain + 4);
}

// The squared raw distances of the query q to the kProfileLanes windows at x, each lane's sum
// taken in objectDistance's order (identity statistics leave every value as it is), so that its
// root is the same number; two vectors of four windows, which the processor runs far faster
// than one of eight.
__attribute__((target_clones("avx2", "default"))) void rawLaneSquares(const double* q,
                                                                      const double* x, int n,
                                                                      double* out) {
    Quad a = Quad{}, b = Quad{};
    for (int k = 0; k < n; ++k) {
        Quad u, v;
        std::memcpy(&u, x + k, sizeof u);
        std::memcpy(&v, x + k + 4, sizeof v);
        const Quad d = q[k] - u, e = q[k] - v;
        a += d * d;
        b += e * e;
    }
    std::memcpy(out, &a, sizeof a);
    std::memcpy(out + 4, &b, sizeof b);
}

void checkCancelled(const MatchControl& c) {
    if (c.cancel && c.cancel->load(std::memory_order_relaxed))
        throw Cancelled();
}

// The statistics of the window at p; false when it is no object (no shape, or a value that is
// not finite; raw, only the latter).
bool windowObject(const MatchWindows& w, int64_t p, WindowStats& s) {
    if (!w.raw)
        return windowStats(w.x + p, w.length, s);
    s = WindowStats{};
    for (int k = 0; k < w.length; ++k)
        if (!std::isfinite(w.x[p + k]))
            return false;
    return true;
}

// The exact distance of the query to the window at p (inf when it is no object), when it is at
// most `threshold`; above it otherwise.
double windowDistance(const Query& q, const MatchWindows& w, int64_t p, double threshold) {
    WindowStats s;
    if (!windowObject(w, p, s))
        return kInf;
    return objectDistance(q.values.data(), q.stats, w.x + p, s, w.length, threshold);
}

bool isOwn(const MatchOptions& o, int64_t p) {
    return o.own >= 0 && (p > o.own ? p - o.own : o.own - p) < o.exclusion;
}

// The windows among the nearest that the picks of `top` matches can reach: each pick leaves out
// fewer than 2E windows, so among the nearest (top - 1)(2E - 1) + 1 one is still there for the
// last pick, and no pick lies farther than the farthest of them.
int64_t reach(int top, int64_t exclusion) {
    const double r = (static_cast<double>(top) - 1) * (2 * static_cast<double>(exclusion) - 1) + 1;
    return r >= 4e18 ? static_cast<int64_t>(4e18) : static_cast<int64_t>(r);
}

// The matches among `c`, which holds every window (not the query's own) within the distance of
// the farthest pick: nearest first (ties to the smaller location), each at least the exclusion
// from the ones before, at most `limit`.
std::vector<QueryMatch> pick(std::vector<QueryMatch> c, int64_t exclusion, int limit) {
    std::sort(c.begin(), c.end(), [](const QueryMatch& a, const QueryMatch& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.i < b.i);
    });
    std::vector<QueryMatch> out;
    std::set<int64_t> taken;
    for (const QueryMatch& m : c) {
        if (static_cast<int>(out.size()) >= limit)
            break;
        const auto next = taken.lower_bound(m.i - exclusion + 1);
        if (next != taken.end() && *next < m.i + exclusion)
            continue;
        taken.insert(m.i);
        out.push_back(m);
    }
    return out;
}

bool byLocation(const QueryMatch& x, const QueryMatch& y) {
    return x.i < y.i;
}

// Up to `capacity` (key, position) pairs, the least keys seen, as a max-heap.
struct Nearest {
    std::vector<std::pair<double, int64_t>> heap;
    size_t capacity = 0;
    void offer(double key, int64_t p) {
        if (heap.size() < capacity) {
            heap.emplace_back(key, p);
            std::push_heap(heap.begin(), heap.end());
        } else if (key < heap.front().first) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = {key, p};
            std::push_heap(heap.begin(), heap.end());
        }
    }
    bool full() const { return heap.size() >= capacity; }
};

// Runs `work(chunk)` for every chunk of the windows, in parallel, the first exception kept.
template <class Work>
void forChunks(int64_t chunks, int threads, Work&& work) {
    ParallelError errors;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (chunks > 1)
    for (int64_t c = 0; c < chunks; ++c)
        errors.run([&] { work(c); });
    errors.rethrow();
}

// The matches of a batch of queries, pruned by a lower bound of each window's distance to each
// query, as a key that grows with the bound: lower.key(k, p) for query k and the window at p
// (NaN for a window that is no object), lower.limit(d) the least key of a window farther than
// d, and lower.floor(key) the least distance of a window of that key. In chunks of the
// windows, each chunk's windows of least key are measured first. Every window nearer than the
// least floor of the chunks' last keys is then measured: when the picks among those are all
// there are, they are the matches. Else the farthest of the nearest `reach` measured bounds
// every pick, and the windows whose key may lie within it are measured too.
template <class Lower>
class Matcher {
  public:
    Matcher(const std::vector<Query>& queries, const MatchWindows& w, const MatchOptions& options,
            int threads, const MatchControl& control, const Lower& lower, const char* what)
        : q_(queries),
          w_(w),
          o_(options),
          threads_(threads),
          control_(control),
          lower_(lower),
          what_(what),
          positions_(w.positions()) {
        chunks_ = std::max<int64_t>(
            1, std::min<int64_t>((positions_ + kBlock - 1) / kBlock, 8 * int64_t{threads}));
        // Whole blocks a chunk, so that a chunk starts a block of bound vectors.
        chunkSize_ = ((positions_ + chunks_ - 1) / chunks_ + kBlock - 1) / kBlock * kBlock;
        chunks_ = std::max<int64_t>(1, (positions_ + chunkSize_ - 1) / chunkSize_);
    }

    std::vector<std::vector<QueryMatch>> run(MatchStats& stats) {
        const size_t nq = q_.size();
        found_.assign(nq, std::vector<std::vector<QueryMatch>>(chunks_));
        limit_.assign(nq, o_.hasRadius() ? o_.radius : kInf);
        std::vector<std::vector<QueryMatch>> out(nq);
        done_.assign(nq, 0);
        if (o_.hasRadius()) {
            scanWithin();
            for (size_t k = 0; k < nq; ++k)
                out[k] = picksWithin(k, o_.maxMatches);
        } else {
            nearest();
            for (size_t k = 0; k < nq; ++k)
                certify(k, out[k]);
            // First within the last of the picks among the windows measured, which is where
            // the picks lie unless windows measured now come before them; then, for the queries
            // whose picks that changes, within the limit that bounds every pick.
            std::vector<double> reach = limit_;
            for (size_t k = 0; k < nq; ++k) {
                const std::vector<QueryMatch> trial = picksWithin(k, o_.top);
                if (!done_[k] && static_cast<int>(trial.size()) == o_.top)
                    limit_[k] = std::min(limit_[k], trial.back().distance);
            }
            for (int round = 0; round < 2; ++round) {
                scanWithin();
                for (size_t k = 0; k < nq; ++k) {
                    if (done_[k])
                        continue;
                    out[k] = picksWithin(k, o_.top);
                    if (static_cast<int>(out[k].size()) == o_.top || limit_[k] >= reach[k])
                        done_[k] = 1;
                    else
                        limit_[k] = reach[k];
                }
            }
        }
        stats.boundTests += tests_;
        stats.distances += distances_;
        return out;
    }

  private:
    int64_t first(int64_t c) const { return std::min(positions_, c * chunkSize_); }
    int64_t last(int64_t c) const { return std::min(positions_, (c + 1) * chunkSize_); }

    // Bounds every query on the windows [a, b) a block at a time, handing each window that may
    // be an object (not the query's own) whose key is at most `most(query)` to
    // `offer(query, key, p)`; a query whose most is NaN is left out.
    template <class Most, class Offer>
    void scan(int64_t a, int64_t b, Most&& most, Offer&& offer) const {
        std::vector<double> keys(kBlock);
        for (int64_t b0 = a; b0 < b; b0 += kBlock) {
            checkCancelled(control_);
            const int64_t b1 = std::min(b, b0 + kBlock);
            for (size_t k = 0; k < q_.size(); ++k) {
                if (std::isnan(most(k)))
                    continue;
                lower_.keys(k, b0, b1, keys.data());
                for (int64_t p = b0; p < b1; ++p) {
                    const double key = keys[p - b0];
                    if (key <= most(k) && !isOwn(o_, p))
                        offer(k, key, p);
                }
            }
            if (control_.meter)
                control_.meter->add(b1 - b0);
        }
    }

    void nearest() {
        const size_t nq = q_.size();
        const int64_t need = reach(o_.top, o_.exclusion);
        const size_t capacity = static_cast<size_t>(std::min<int64_t>(
            chunkSize_, (8 * std::min<int64_t>(need, positions_) + chunks_ - 1) / chunks_ + 64));
        heaps_.assign(static_cast<size_t>(chunks_) * nq, Nearest{{}, capacity});
        if (control_.meter)
            control_.meter->start(what_, positions_);
        forChunks(chunks_, threads_, [&](int64_t c) {
            // A window is offered while its chunk's heap has room, or below the heap's last.
            const auto most = [&](size_t k) {
                const Nearest& n = heaps_[c * nq + k];
                return n.full() ? n.heap.front().first : kInf;
            };
            scan(first(c), last(c), most,
                 [&](size_t k, double key, int64_t p) { heaps_[c * nq + k].offer(key, p); });
            for (size_t k = 0; k < nq; ++k) {
                std::vector<QueryMatch>& list = found_[k][c];
                for (const auto& [key, p] : heaps_[c * nq + k].heap)
                    list.push_back({p, windowDistance(q_[k], w_, p, kInf)});
                std::sort(list.begin(), list.end(), byLocation);
                distances(static_cast<int64_t>(list.size()));
            }
            tests(static_cast<int64_t>(nq) * (last(c) - first(c)));
        });
        for (size_t k = 0; k < nq; ++k) {
            std::vector<double> d;
            for (const auto& list : found_[k])
                for (const QueryMatch& m : list)
                    if (m.distance < kInf)
                        d.push_back(m.distance);
            if (static_cast<int64_t>(d.size()) >= need) {
                std::nth_element(d.begin(), d.begin() + (need - 1), d.end());
                limit_[k] = d[need - 1];
            }
        }
        setKeys();
    }

    // The picks among the windows measured within the query's limit.
    std::vector<QueryMatch> picksWithin(size_t k, int limit) const {
        std::vector<QueryMatch> c;
        for (const auto& list : found_[k])
            for (const QueryMatch& m : list)
                if (m.distance <= limit_[k] && m.distance < kInf)
                    c.push_back(m);
        return pick(std::move(c), o_.exclusion, limit);
    }

    // The picks among the windows nearer than every chunk's last key allows, when they are all
    // the picks asked for: no window left unmeasured can come before them.
    void certify(size_t k, std::vector<QueryMatch>& out) {
        double clear = kInf;
        for (int64_t c = 0; c < chunks_; ++c) {
            const Nearest& n = heaps_[c * q_.size() + k];
            if (n.full())
                clear = std::min(clear, lower_.floor(n.heap.front().first));
        }
        std::vector<QueryMatch> c;
        for (const auto& list : found_[k])
            for (const QueryMatch& m : list)
                if (m.distance < clear)
                    c.push_back(m);
        std::vector<QueryMatch> picks = pick(std::move(c), o_.exclusion, o_.top);
        if (static_cast<int>(picks.size()) == o_.top || clear == kInf) {
            out = std::move(picks);
            done_[k] = 1;
        }
    }

    void setKeys() {
        key_.resize(q_.size());
        for (size_t k = 0; k < q_.size(); ++k)
            key_[k] = lower_.limit(limit_[k]);
    }

    // Every window whose bound may lie within its query's limit and that is not measured yet:
    // all of them with a radius; else those of the chunks whose nearest bounds did not reach
    // beyond the limit.
    void scanWithin() {
        const size_t nq = q_.size();
        setKeys();
        if (!o_.hasRadius() && !anyOpen())
            return;
        if (control_.meter)
            control_.meter->start(what_, positions_);
        forChunks(chunks_, threads_, [&](int64_t c) {
            std::vector<char> open(nq, 1);
            if (!o_.hasRadius())
                for (size_t k = 0; k < nq; ++k)
                    open[k] = !done_[k] && isOpen(heaps_[c * nq + k], key_[k]);
            if (std::find(open.begin(), open.end(), 1) == open.end())
                return;
            std::vector<std::vector<int64_t>> near(nq);
            const auto most = [&](size_t k) {
                return open[k] ? key_[k] : std::numeric_limits<double>::quiet_NaN();
            };
            scan(first(c), last(c), most, [&](size_t k, double, int64_t p) {
                const std::vector<QueryMatch>& known = found_[k][c];
                if (!std::binary_search(known.begin(), known.end(), QueryMatch{p, 0}, byLocation))
                    near[k].push_back(p);
            });
            for (size_t k = 0; k < nq; ++k) {
                // Only those within the limit are kept: a wider limit measures the others again.
                std::vector<QueryMatch>& list = found_[k][c];
                for (int64_t p : near[k]) {
                    const double d = windowDistance(q_[k], w_, p, limit_[k]);
                    if (d <= limit_[k])
                        list.push_back({p, d});
                }
                std::sort(list.begin(), list.end(), byLocation);
                distances(static_cast<int64_t>(near[k].size()));
            }
            tests(static_cast<int64_t>(nq) * (last(c) - first(c)));
        });
    }

    // Whether a chunk's nearest keys leave windows unseen whose key lies within `key`.
    static bool isOpen(const Nearest& n, double key) {
        return n.full() && !(n.heap.front().first > key);
    }
    bool anyOpen() const {
        for (int64_t c = 0; c < chunks_; ++c)
            for (size_t k = 0; k < q_.size(); ++k)
                if (!done_[k] && isOpen(heaps_[c * q_.size() + k], key_[k]))
                    return true;
        return false;
    }
    void tests(int64_t n) {
#pragma omp atomic
        tests_ += n;
    }
    void distances(int64_t n) {
#pragma omp atomic
        distances_ += n;
    }

    const std::vector<Query>& q_;
    const MatchWindows& w_;
    const MatchOptions& o_;
    int threads_;
    MatchControl control_;
    const Lower& lower_;
    const char* what_;
    int64_t positions_;
    int64_t chunks_ = 1, chunkSize_ = 0;
    std::vector<Nearest> heaps_;                               // [chunk * queries + query]
    std::vector<std::vector<std::vector<QueryMatch>>> found_;  // [query][chunk]: measured
    std::vector<double> limit_;                                // [query]: no pick lies farther
    std::vector<double> key_;                                  // [query]: the limit's key
    std::vector<char> done_;                                   // [query]: its picks certain
    int64_t tests_ = 0, distances_ = 0;
};

// The squared distance of the query to the window at p from sums of the window's residuals y
// from its first value: their sum, their squares and their products with the normalised query
// zq (whose own sum is zsum). With wrong rounding bounded: `slack` receives how far the estimate
// may lie from the squared exact distance, or NaN when the sums cannot tell (values that are
// not finite, or windows so nearly flat that their spread drowns in the rounding).
double estimate(const double* zq, double zsum, const double* x, int length, double& slack) {
    const double r = x[0];
    double s1 = 0, s2 = 0, sq = 0;
#pragma omp simd reduction(+ : s1, s2, sq)
    for (int k = 0; k < length; ++k) {
        const double y = x[k] - r;
        s1 += y;
        s2 += y * y;
        sq += zq[k] * y;
    }
    const double n = length;
    const double m = s1 / n;
    const double var = s2 / n - m * m;
    // Sums of n terms are off by at most about n units in the last place of the sum of the
    // terms' magnitudes; the residuals' mean lies within sqrt(n) deviations of the first value,
    // so the squares' sum is at most n times the spread's, and every relative error here is
    // within n^2 units in the last place, times a generous factor.
    const double u = 32 * n * n * std::numeric_limits<double>::epsilon();
    if (!(var > u * (s2 / n)) || !std::isfinite(s2) || !std::isfinite(sq)) {
        slack = std::numeric_limits<double>::quiet_NaN();
        return 0;
    }
    const double sd = std::sqrt(var);
    const double corr = (sq - m * zsum) / (n * sd);
    slack = 2 * n * u * (1 + std::fabs(corr)) + 1e-300;
    return 2 * n * (1 - corr);
}

// Raw matches of one query without summaries: every window's squared distance, in a pass the
// processor vectorises, is its key, and only the windows whose key may beat what the
// query needs are measured again, exactly as a match reports them.
std::vector<QueryMatch> matchRaw(const Query& q, const MatchWindows& w, const MatchOptions& o,
                                 int threads, MatchStats& stats, const MatchControl& control) {
    struct Lower {
        const double* q;
        const MatchWindows& w;
        void keys(size_t, int64_t a, int64_t b, double* out) const {
            const int L = w.length;
            int64_t p = a;
            for (; p + kProfileLanes <= b; p += kProfileLanes)
                rawLaneSquares(q, w.x + p, L, out + (p - a));
            for (; p < b; ++p) {
                double sum = 0;
                for (int k = 0; k < L; ++k) {
                    const double d = q[k] - w.x[p + k];
                    sum += d * d;
                }
                out[p - a] = sum;
            }
            // A value that is not finite: no object (NaN); finite values so far apart that the
            // sum overflows: a window at distance inf.
            for (p = a; p < b; ++p) {
                WindowStats s;
                if (!std::isfinite(out[p - a]))
                    out[p - a] =
                        windowObject(w, p, s) ? kInf : std::numeric_limits<double>::quiet_NaN();
            }
        }
        // The key is the square of the distance a match reports; the factor leaves room for
        // rounding all the same.
        double limit(double d) const { return d * d * (1 + 1e-9); }
        double floor(double key) const { return key > 0 ? std::sqrt(key / (1 + 1e-9)) : 0; }
    } lower{q.values.data(), w};
    const std::vector<Query> one{q};
    // The keys are no bound tests: only the windows measured again count.
    MatchStats own;
    auto out = Matcher(one, w, o, threads, control, lower, "windows, distances").run(own);
    stats.distances += own.distances;
    return out[0];
}

}  // namespace

void rawFrame(MatchWindows& w, const std::vector<Query>& queries) {
    ValueRange range;
    range.add(w.x, w.count);
    for (const Query& q : queries)
        range.add(q.values.data(), static_cast<int64_t>(q.values.size()));
    w.centre = range.centre();
    w.spread = range.spread();
}

bool prepareQuery(const double* q, int length, Query& out, bool raw) {
    out.values.assign(q, q + length);
    std::fill(std::begin(out.vec), std::end(out.vec), 0.0f);
    if (raw) {
        out.stats = WindowStats{};
        for (int k = 0; k < length; ++k)
            if (!std::isfinite(q[k]))
                return false;
        return true;
    }
    if (!windowStats(q, length, out.stats))
        return false;
    const BoundBasis basis(length);
    basis.projectRaw(q, out.stats, out.vec);
    return true;
}

std::vector<double> distanceProfile(const Query& q, const MatchWindows& w, int threads,
                                    const MatchControl& control) {
    const int64_t n = w.positions();
    std::vector<double> d(n);
    const int64_t steps = (n + kStep - 1) / kStep;
    if (control.meter)
        control.meter->start("windows, exact distances", n);
    const int L = w.length;
    std::vector<double> zq(L);
    for (int k = 0; k < L; ++k)
        zq[k] = q.stats.normalized(q.values[k]);
    forChunks(steps, threads, [&](int64_t s) {
        checkCancelled(control);
        const int64_t a = s * kStep, b = std::min(n, a + kStep);
        int64_t p = a;
        // Raw: a lane whose sum is not finite is measured apart (inf either way).
        for (double sq[kProfileLanes]; w.raw && p + kProfileLanes <= b; p += kProfileLanes) {
            rawLaneSquares(q.values.data(), w.x + p, L, sq);
            for (int l = 0; l < kProfileLanes; ++l)
                d[p + l] =
                    std::isfinite(sq[l]) ? std::sqrt(sq[l]) : windowDistance(q, w, p + l, kInf);
        }
        // Whole steps of lanes whose windows all lie within the values; the rest one by one.
        for (bool plain[kProfileLanes]; p + kProfileLanes <= b; p += kProfileLanes) {
            laneDistances(zq.data(), w.x + p, L, d.data() + p, plain);
            for (int l = 0; l < kProfileLanes; ++l)
                if (!plain[l])
                    d[p + l] = windowDistance(q, w, p + l, kInf);
        }
        for (; p < b; ++p)
            d[p] = windowDistance(q, w, p, kInf);
        if (control.meter)
            control.meter->add(b - a);
    });
    return d;
}

std::vector<QueryMatch> matchesOfProfile(const std::vector<double>& profile,
                                         const MatchOptions& o) {
    const int64_t n = static_cast<int64_t>(profile.size());
    double limit = o.hasRadius() ? o.radius : kInf;
    if (!o.hasRadius()) {
        const int64_t need = reach(o.top, o.exclusion);
        std::vector<double> d;
        for (int64_t p = 0; p < n; ++p)
            if (profile[p] < kInf && !isOwn(o, p))
                d.push_back(profile[p]);
        if (static_cast<int64_t>(d.size()) >= need) {
            std::nth_element(d.begin(), d.begin() + (need - 1), d.end());
            limit = d[need - 1];
        }
    }
    std::vector<QueryMatch> c;
    for (int64_t p = 0; p < n; ++p)
        if (profile[p] <= limit && profile[p] < kInf && !isOwn(o, p))
            c.push_back({p, profile[p]});
    return pick(std::move(c), o.exclusion, o.hasRadius() ? o.maxMatches : o.top);
}

std::vector<QueryMatch> matchQuery(const Query& q, const MatchWindows& w, const MatchOptions& o,
                                   int threads, MatchStats& stats, const MatchControl& control) {
    if (w.raw)
        return matchRaw(q, w, o, threads, stats, control);
    const int L = w.length;
    std::vector<double> zq(L);
    double zsum = 0;
    for (int k = 0; k < L; ++k) {
        zq[k] = q.stats.normalized(q.values[k]);
        zsum += zq[k];
    }
    // The estimate less its slack, a lower bound of the squared distance.
    struct Lower {
        const double* zq;
        double zsum;
        const MatchWindows& w;
        double key(size_t, int64_t p) const {
            double slack = 0;
            const double e = estimate(zq, zsum, w.x + p, w.length, slack);
            if (slack == slack)
                return e - slack;
            // The sums cannot tell: a window that is no object, or one to measure.
            WindowStats s;
            return windowStats(w.x + p, w.length, s) ? -kInf
                                                     : std::numeric_limits<double>::quiet_NaN();
        }
        void keys(size_t k, int64_t a, int64_t b, double* out) const {
            for (int64_t p = a; p < b; ++p)
                out[p - a] = key(k, p);
        }
        double limit(double d) const { return d * d * (1 + 1e-9); }
        double floor(double key) const { return key > 0 ? std::sqrt(key / (1 + 1e-9)) : 0; }
    } lower{zq.data(), zsum, w};
    const std::vector<Query> one{q};
    // Estimates are no bound tests: only the exact distances count.
    MatchStats own;
    auto out = Matcher(one, w, o, threads, control, lower, "windows, estimates").run(own);
    stats.distances += own.distances;
    return out[0];
}

std::vector<std::vector<QueryMatch>> matchQueries(const std::vector<Query>& queries,
                                                  const MatchWindows& w, const MatchOptions& o,
                                                  int threads, MatchStats& stats,
                                                  const MatchControl& control) {
    if (queries.empty())
        return {};
    const int L = w.length;
    double margin = boundMargin(L);
    if (w.raw) {
        // The windows' bound vectors are of their values less w.centre, the queries' here the
        // same way; the margin covers the rounding of both.
        double spread = w.spread;
        for (const Query& q : queries)
            for (const double v : q.values)
                spread = std::max(spread, std::fabs(v - w.centre) * (1 + 1e-15));
        if (!rawBoundsFit(L, spread)) {
            std::vector<std::vector<QueryMatch>> out;
            for (const Query& q : queries)
                out.push_back(matchRaw(q, w, o, threads, stats, control));
            return out;
        }
        margin = rawBoundMargin(L, spread);
    }
    const BoundBasis basis(L);
    WindowStats shift;
    shift.ref = w.centre;  // shift.normalized(v) is v - centre
    // Batches small enough that every chunk's nearest bounds of each query stay in memory.
    const int64_t need = std::min<int64_t>(reach(o.top, o.exclusion), w.positions());
    const size_t batch = o.hasRadius() ? queries.size()
                                       : static_cast<size_t>(std::clamp<int64_t>(
                                             (int64_t{1} << 24) / std::max<int64_t>(1, 2 * need), 1,
                                             static_cast<int64_t>(queries.size())));
    std::vector<std::vector<QueryMatch>> out;
    for (size_t k = 0; k < queries.size(); k += batch) {
        const std::vector<Query> part(queries.begin() + k,
                                      queries.begin() + std::min(queries.size(), k + batch));
        std::vector<std::array<float, kBoundDims>> vecs(part.size());
        for (size_t j = 0; j < part.size(); ++j) {
            if (w.raw)
                basis.projectRaw(part[j].values.data(), shift, vecs[j].data());
            else
                std::copy(std::begin(part[j].vec), std::end(part[j].vec), vecs[j].begin());
        }
        // The squared distance of the bound vectors; a window lies farther than d when it
        // exceeds (d + margin)^2, the margin covering the bound's rounding in float.
        struct Lower {
            const std::vector<std::array<float, kBoundDims>>& q;
            const float* vec;
            double margin;
            void keys(size_t j, int64_t a, int64_t b, double* out) const {
                float d2[kBlock];
                const int64_t first = a / kMatchLanes * kMatchLanes;
                blockKeys(vec + first * kBoundDims, q[j].data(),
                          (b - first + kMatchLanes - 1) / kMatchLanes, d2);
                for (int64_t p = a; p < b; ++p)
                    out[p - a] = d2[p - first];
            }
            double limit(double d) const { return (d + margin) * (d + margin) * (1 + 1e-9); }
            double floor(double key) const {
                return std::max(0.0, std::sqrt(key / (1 + 1e-9)) - margin);
            }
        } lower{vecs, w.vec, margin};
        for (auto& m : Matcher(part, w, o, threads, control, lower, "windows, bounds").run(stats))
            out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::vector<QueryMatch>> findMatches(const std::vector<Query>& queries,
                                                 const MatchWindows& w, const MatchOptions& o,
                                                 int threads, MatchStats& stats,
                                                 const MatchControl& control) {
    // Making the bound vectors costs about as much as three queries' estimates, or as some
    // twenty queries' raw distances.
    const size_t few = w.raw ? 24 : 4;
    if (w.vec)
        return matchQueries(queries, w, o, threads, stats, control);
    MatchWindows pruned = w;
    if (w.raw && queries.size() >= few)
        rawFrame(pruned, queries);
    if (queries.size() < few || (w.raw && !rawBoundsFit(w.length, pruned.spread))) {
        std::vector<std::vector<QueryMatch>> out;
        for (const Query& q : queries)
            out.push_back(matchQuery(q, w, o, threads, stats, control));
        return out;
    }
    std::vector<float> bounds(static_cast<size_t>(matchBoundFloats(w.positions())));
    windowBounds(pruned, 0, w.positions(), bounds.data(), threads);
    pruned.vec = bounds.data();
    return matchQueries(queries, pruned, o, threads, stats, control);
}

void windowBounds(const MatchWindows& w, int64_t first, int64_t last, float* out, int threads) {
    const BoundBasis basis(w.length);
    const int64_t blocks = (last - first + kMatchLanes - 1) / kMatchLanes;
    const bool zero = w.raw && !rawBoundsFit(w.length, w.spread);
    WindowStats shift;
    shift.ref = w.centre;  // shift.normalized(v) is v - centre
#pragma omp parallel for num_threads(threads) schedule(static) if (last - first >= kParallelObjects)
    for (int64_t b = 0; b < blocks; ++b) {
        float* block = out + b * kMatchLanes * kBoundDims;
        for (int lane = 0; lane < kMatchLanes; ++lane) {
            const int64_t p = first + b * kMatchLanes + lane;
            float v[kBoundDims];
            WindowStats s;
            if (p >= last || !windowObject(w, p, s)) {
                std::fill(v, v + kBoundDims, std::numeric_limits<float>::quiet_NaN());
            } else {
                std::fill(v, v + kBoundDims, 0.0f);
                if (!zero)
                    basis.projectRaw(w.x + p, w.raw ? shift : s, v);
            }
            for (int k = 0; k < kBoundDims; ++k)
                block[k * kMatchLanes + lane] = v[k];
        }
    }
}

}  // namespace motif
