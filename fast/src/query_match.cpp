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

// Up to `capacity` (squared bound, position) pairs, the least seen, as a max-heap.
struct Nearest {
    std::vector<std::pair<float, int64_t>> heap;
    size_t capacity = 0;
    void offer(float d2, int64_t p) {
        if (heap.size() < capacity) {
            heap.emplace_back(d2, p);
            std::push_heap(heap.begin(), heap.end());
        } else if (d2 < heap.front().first) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = {d2, p};
            std::push_heap(heap.begin(), heap.end());
        }
    }
    bool full() const { return heap.size() >= capacity; }
};

// The squared bound a window's bound vector may have for its distance to be at most `limit`,
// with room for the bound's rounding in float.
double boundLimit(double limit, double margin) {
    const double l = limit + margin;
    return l * l * (1 + 1e-9);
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

// The matches of a batch of queries by their bounds.
class BoundMatcher {
  public:
    BoundMatcher(const std::vector<Query>& queries, const MatchWindows& w,
                 const MatchOptions& options, int threads, const MatchControl& control)
        : q_(queries),
          w_(w),
          o_(options),
          threads_(threads),
          control_(control),
          margin_(boundMargin(w.length)),
          positions_(w.positions()) {
        chunks_ = std::max<int64_t>(
            1, std::min<int64_t>((positions_ + kBlock - 1) / kBlock, 8 * int64_t{threads}));
        chunkSize_ = (positions_ + chunks_ - 1) / chunks_;
    }

    std::vector<std::vector<QueryMatch>> run(MatchStats& stats) {
        const size_t nq = q_.size();
        found_.assign(nq, {});
        limit_.assign(nq, o_.hasRadius() ? o_.radius : kInf);
        if (!o_.hasRadius())
            nearest();
        scanAbove();
        std::vector<std::vector<QueryMatch>> out(nq);
        for (size_t k = 0; k < nq; ++k) {
            std::vector<QueryMatch> c;
            for (const auto& list : found_[k])
                for (const QueryMatch& m : list)
                    if (m.distance <= limit_[k])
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
    const float* v(int64_t p) const { return w_.vec + p * kBoundDims; }

    // Tests every query on the windows [a, b) a block at a time, handing each window whose
    // squared bound is a number to `offer(query, d2, p)`.
    template <class Offer>
    void scan(int64_t a, int64_t b, Offer&& offer) const {
        for (int64_t b0 = a; b0 < b; b0 += kBlock) {
            checkCancelled(control_);
            const int64_t b1 = std::min(b, b0 + kBlock);
            for (size_t k = 0; k < q_.size(); ++k)
                for (int64_t p = b0; p < b1; ++p) {
                    const float d2 = boundDistSq(q_[k].vec, v(p));
                    if (d2 == d2 && !isOwn(o_, p))
                        offer(k, d2, p);
                }
            if (control_.meter)
                control_.meter->add(b1 - b0);
        }
    }

    // Each chunk's windows of least bound for each query, measured: the farthest of the nearest
    // `reach` of them bounds every pick, which makes the query's limit.
    void nearest() {
        const size_t nq = q_.size();
        const int64_t need = reach(o_.top, o_.exclusion);
        const size_t capacity = static_cast<size_t>(std::min<int64_t>(
            chunkSize_, (2 * std::min<int64_t>(need, positions_) + chunks_ - 1) / chunks_ + 16));
        heaps_.assign(static_cast<size_t>(chunks_) * nq, Nearest{{}, capacity});
        for (size_t k = 0; k < found_.size(); ++k)
            found_[k].assign(chunks_, {});
        if (control_.meter)
            control_.meter->start("windows, nearest bounds", positions_);
        forChunks(chunks_, threads_, [&](int64_t c) {
            scan(first(c), last(c),
                 [&](size_t k, float d2, int64_t p) { heaps_[c * nq + k].offer(d2, p); });
            for (size_t k = 0; k < nq; ++k) {
                std::vector<QueryMatch>& list = found_[k][c];
                for (const auto& [d2, p] : heaps_[c * nq + k].heap)
                    list.push_back({p, windowDistance(q_[k], w_, p, kInf)});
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
    void scanAbove() {
        const size_t nq = q_.size();
        std::vector<double> lim(nq);
        for (size_t k = 0; k < nq; ++k)
            lim[k] = boundLimit(limit_[k], margin_);
        if (!o_.hasRadius() && !anyOpen(lim))
            return;
        if (o_.hasRadius())
            for (size_t k = 0; k < nq; ++k)
                found_[k].assign(chunks_, {});
        if (control_.meter)
            control_.meter->start("windows, bounds within the limit", positions_);
        forChunks(chunks_, threads_, [&](int64_t c) {
            std::vector<char> open(nq, 1);
            std::vector<std::vector<int64_t>> known(nq);
            if (!o_.hasRadius())
                for (size_t k = 0; k < nq; ++k) {
                    open[k] = isOpen(heaps_[c * nq + k], lim[k]);
                    for (const QueryMatch& m : found_[k][c])
                        known[k].push_back(m.i);
                    std::sort(known[k].begin(), known[k].end());
                }
            if (std::find(open.begin(), open.end(), 1) == open.end())
                return;
            std::vector<std::vector<int64_t>> near(nq);
            scan(first(c), last(c), [&](size_t k, float d2, int64_t p) {
                if (open[k] && d2 <= lim[k] &&
                    !std::binary_search(known[k].begin(), known[k].end(), p))
                    near[k].push_back(p);
            });
            for (size_t k = 0; k < nq; ++k) {
                for (int64_t p : near[k]) {
                    const double d = windowDistance(q_[k], w_, p, limit_[k]);
                    if (d <= limit_[k])
                        found_[k][c].push_back({p, d});
                }
                distances(static_cast<int64_t>(near[k].size()));
            }
            tests(static_cast<int64_t>(nq) * (last(c) - first(c)));
        });
    }

    // Whether a chunk's nearest bounds leave windows unseen whose bound lies within `lim`.
    static bool isOpen(const Nearest& n, double lim) {
        return n.full() && !(static_cast<double>(n.heap.front().first) > lim);
    }
    bool anyOpen(const std::vector<double>& lim) const {
        for (int64_t c = 0; c < chunks_; ++c)
            for (size_t k = 0; k < q_.size(); ++k)
                if (isOpen(heaps_[c * q_.size() + k], lim[k]))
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
    double margin_;
    int64_t positions_;
    int64_t chunks_ = 1, chunkSize_ = 0;
    std::vector<Nearest> heaps_;                               // [chunk * queries + query]
    std::vector<std::vector<std::vector<QueryMatch>>> found_;  // [query][chunk]: measured
    std::vector<double> limit_;                                // [query]: no pick lies farther
    int64_t tests_ = 0, distances_ = 0;
};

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

std::vector<std::vector<QueryMatch>> matchQueries(const std::vector<Query>& queries,
                                                  const MatchWindows& w, const MatchOptions& o,
                                                  int threads, MatchStats& stats,
                                                  const MatchControl& control) {
    if (queries.empty())
        return {};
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
        for (auto& m : BoundMatcher(part, w, o, threads, control).run(stats))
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
