#include "motif/query_match.h"

#include <algorithm>
#include <cmath>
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

void checkCancelled(const MatchControl& c) {
    if (c.cancel && c.cancel->load(std::memory_order_relaxed))
        throw Cancelled();
}

// The exact distance of the query to the window at p (inf when it is no object), when it is at
// most `threshold`; above it otherwise.
double windowDistance(const Query& q, const MatchWindows& w, int64_t p, double threshold) {
    WindowStats s;
    if (!windowStats(w.x + p, w.length, s))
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

// Up to `capacity` (squared lower bound, position) pairs, the least seen, as a max-heap.
struct Nearest {
    std::vector<std::pair<double, int64_t>> heap;
    size_t capacity = 0;
    void offer(double lb2, int64_t p) {
        if (heap.size() < capacity) {
            heap.emplace_back(lb2, p);
            std::push_heap(heap.begin(), heap.end());
        } else if (lb2 < heap.front().first) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = {lb2, p};
            std::push_heap(heap.begin(), heap.end());
        }
    }
    bool full() const { return heap.size() >= capacity; }
};

// Whether a window whose squared distance is at least lb2 may lie within `limit`, with room
// for the rounding of the comparison.
bool within(double lb2, double limit) {
    return !(lb2 > limit * limit * (1 + 1e-9));
}

// Runs `work(chunk)` for every chunk of the windows, in parallel, the first exception kept.
template <class Work>
void forChunks(int64_t chunks, int threads, Work&& work) {
    ParallelError errors;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (chunks > 1)
    for (int64_t c = 0; c < chunks; ++c)
        errors.run([&] { work(c); });
    errors.rethrow();
}

// The matches of a batch of queries, pruned by a lower bound of each window's squared distance
// to each query: lower(k, p) gives it for query k and the window at p, NaN for a window that
// is no object. In chunks of the windows, each chunk's windows of least bound are measured
// first; the farthest of the nearest `reach` of those bounds every pick, and only the windows
// whose bound may lie within it are measured after them.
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
        chunkSize_ = (positions_ + chunks_ - 1) / chunks_;
    }

    std::vector<std::vector<QueryMatch>> run(MatchStats& stats) {
        const size_t nq = q_.size();
        found_.assign(nq, std::vector<std::vector<QueryMatch>>(chunks_));
        limit_.assign(nq, o_.hasRadius() ? o_.radius : kInf);
        if (!o_.hasRadius())
            nearest();
        scanWithin();
        std::vector<std::vector<QueryMatch>> out(nq);
        for (size_t k = 0; k < nq; ++k) {
            std::vector<QueryMatch> c;
            for (const auto& list : found_[k])
                for (const QueryMatch& m : list)
                    if (m.distance <= limit_[k] && m.distance < kInf)
                        c.push_back(m);
            out[k] = pick(std::move(c), o_.exclusion, o_.hasRadius() ? o_.maxMatches : o_.top);
        }
        stats.boundTests += tests_;
        stats.distances += distances_;
        return out;
    }

  private:
    int64_t first(int64_t c) const { return std::min(positions_, c * chunkSize_); }
    int64_t last(int64_t c) const { return std::min(positions_, (c + 1) * chunkSize_); }

    // Bounds every query on the windows [a, b) a block at a time, handing each window that may
    // be an object (not the query's own) to `offer(query, lb2, p)`.
    template <class Offer>
    void scan(int64_t a, int64_t b, Offer&& offer) const {
        for (int64_t b0 = a; b0 < b; b0 += kBlock) {
            checkCancelled(control_);
            const int64_t b1 = std::min(b, b0 + kBlock);
            for (size_t k = 0; k < q_.size(); ++k)
                for (int64_t p = b0; p < b1; ++p) {
                    const double lb2 = lower_(k, p);
                    if (lb2 == lb2 && !isOwn(o_, p))
                        offer(k, lb2, p);
                }
            if (control_.meter)
                control_.meter->add(b1 - b0);
        }
    }

    void nearest() {
        const size_t nq = q_.size();
        const int64_t need = reach(o_.top, o_.exclusion);
        const size_t capacity = static_cast<size_t>(std::min<int64_t>(
            chunkSize_, (2 * std::min<int64_t>(need, positions_) + chunks_ - 1) / chunks_ + 16));
        heaps_.assign(static_cast<size_t>(chunks_) * nq, Nearest{{}, capacity});
        if (control_.meter)
            control_.meter->start(what_, positions_);
        forChunks(chunks_, threads_, [&](int64_t c) {
            scan(first(c), last(c),
                 [&](size_t k, double lb2, int64_t p) { heaps_[c * nq + k].offer(lb2, p); });
            for (size_t k = 0; k < nq; ++k) {
                std::vector<QueryMatch>& list = found_[k][c];
                for (const auto& [lb2, p] : heaps_[c * nq + k].heap)
                    list.push_back({p, windowDistance(q_[k], w_, p, kInf)});
                std::sort(list.begin(), list.end(),
                          [](const QueryMatch& x, const QueryMatch& y) { return x.i < y.i; });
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
    }

    // Every window whose bound may lie within its query's limit and that is not measured yet:
    // all of them with a radius; else those of the chunks whose nearest bounds did not reach
    // beyond the limit.
    void scanWithin() {
        const size_t nq = q_.size();
        if (!o_.hasRadius() && !anyOpen())
            return;
        if (control_.meter)
            control_.meter->start(what_, positions_);
        forChunks(chunks_, threads_, [&](int64_t c) {
            std::vector<char> open(nq, 1);
            if (!o_.hasRadius())
                for (size_t k = 0; k < nq; ++k)
                    open[k] = isOpen(heaps_[c * nq + k], limit_[k]);
            if (std::find(open.begin(), open.end(), 1) == open.end())
                return;
            std::vector<std::vector<int64_t>> near(nq);
            scan(first(c), last(c), [&](size_t k, double lb2, int64_t p) {
                const std::vector<QueryMatch>& known = found_[k][c];
                if (open[k] && within(lb2, limit_[k]) &&
                    !std::binary_search(
                        known.begin(), known.end(), QueryMatch{p, 0},
                        [](const QueryMatch& x, const QueryMatch& y) { return x.i < y.i; }))
                    near[k].push_back(p);
            });
            for (size_t k = 0; k < nq; ++k) {
                for (int64_t p : near[k])
                    found_[k][c].push_back({p, windowDistance(q_[k], w_, p, limit_[k])});
                distances(static_cast<int64_t>(near[k].size()));
            }
            tests(static_cast<int64_t>(nq) * (last(c) - first(c)));
        });
    }

    // Whether a chunk's nearest bounds leave windows unseen whose bound lies within `limit`.
    static bool isOpen(const Nearest& n, double limit) {
        return n.full() && within(n.heap.front().first, limit);
    }
    bool anyOpen() const {
        for (int64_t c = 0; c < chunks_; ++c)
            for (size_t k = 0; k < q_.size(); ++k)
                if (isOpen(heaps_[c * q_.size() + k], limit_[k]))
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

}  // namespace

bool prepareQuery(const double* q, int length, Query& out) {
    out.values.assign(q, q + length);
    if (!windowStats(q, length, out.stats))
        return false;
    const BoundBasis basis(length);
    std::fill(std::begin(out.vec), std::end(out.vec), 0.0f);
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
    forChunks(steps, threads, [&](int64_t s) {
        checkCancelled(control);
        const int64_t a = s * kStep, b = std::min(n, a + kStep);
        for (int64_t p = a; p < b; ++p)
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
    const int L = w.length;
    std::vector<double> zq(L);
    double zsum = 0;
    for (int k = 0; k < L; ++k) {
        zq[k] = q.stats.normalized(q.values[k]);
        zsum += zq[k];
    }
    const auto lower = [&](size_t, int64_t p) {
        double slack = 0;
        const double e = estimate(zq.data(), zsum, w.x + p, L, slack);
        if (slack == slack)
            return e - slack;
        // The sums cannot tell: a window that is no object, or one to measure.
        WindowStats s;
        return windowStats(w.x + p, L, s) ? -kInf : std::numeric_limits<double>::quiet_NaN();
    };
    const std::vector<Query> one{q};
    auto out = Matcher(one, w, o, threads, control, lower, "windows, estimates").run(stats);
    stats.boundTests = 0;
    return out[0];
}

std::vector<std::vector<QueryMatch>> matchQueries(const std::vector<Query>& queries,
                                                  const MatchWindows& w, const MatchOptions& o,
                                                  int threads, MatchStats& stats,
                                                  const MatchControl& control) {
    if (queries.empty())
        return {};
    const double margin = boundMargin(w.length);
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
        const auto lower = [&](size_t j, int64_t p) {
            const double d2 = boundDistSq(part[j].vec, w.vec + p * kBoundDims);
            if (d2 != d2)
                return d2;
            const double lb = std::sqrt(d2) - margin;
            return lb > 0 ? lb * lb : 0.0;
        };
        for (auto& m : Matcher(part, w, o, threads, control, lower, "windows, bounds").run(stats))
            out.push_back(std::move(m));
    }
    return out;
}

void windowBounds(const MatchWindows& w, int64_t first, int64_t last, float* out, int threads) {
    const BoundBasis basis(w.length);
#pragma omp parallel for num_threads(threads) schedule(static) if (last - first >= kParallelObjects)
    for (int64_t p = first; p < last; ++p) {
        float* v = out + (p - first) * kBoundDims;
        WindowStats s;
        if (!windowStats(w.x + p, w.length, s)) {
            std::fill(v, v + kBoundDims, std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        std::fill(v, v + kBoundDims, 0.0f);
        basis.projectRaw(w.x + p, s, v);
    }
}

}  // namespace motif
