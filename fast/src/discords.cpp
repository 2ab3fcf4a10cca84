// Discords and motif sets, exactly.
//
// Discords. An object's value is the distance to its nearest admissible neighbour; the discords
// are picked greedily from the values. Every object first gets an estimate: the least of a few
// exact distances to objects near it in the order of the slowest bound coordinate (those with
// the nearest bound vectors) and, for windows, just beyond its exclusion zone. The estimate is
// at least the object's value. The objects are then visited with the largest estimates first. A
// lower bound tau of the k-th discord value lets an object go as soon as some neighbour is
// strictly nearer than tau: its value is below the k-th discord's, so it cannot be one, nor can
// it exclude one. An object that does not go is measured against every neighbour its bound
// vector does not rule out, nearest bounds first, and its value is then exact.
//
// tau comes from the exact values known so far: picked greedily with a separation of
// 2 * zone - 1, the k-th pick is a lower bound of the k-th discord value. Two picks that far
// apart are never both within `zone` of one discord, so each of the first j - 1 discords makes
// at most one pick unavailable and the j-th discord is worth at least the k-th pick. The greedy
// over the exact values at the end (the objects that went are all below tau) is then the greedy
// over every object, whichever order the threads went in. The first tau comes from a few
// candidates far apart measured fully before the others; where it leaves more than an eighth of
// the estimates at or above it (noise: near and far objects look alike to the bounds), nearly
// every candidate would be measured against nearly every object and the profile is cheaper.
#include "motif/discords.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <ranges>
#include <set>
#include <utility>
#include <vector>

#include "motif/clock.h"
#include "motif/fast_search.h"
#include "motif/parallel_error.h"

namespace motif {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Ranks on either side whose bound vectors each object's estimate compares, and how many of the
// nearest of them it measures.
constexpr int64_t kProbeReach = 32;
constexpr int kProbeMeasured = 2;
// The rings of ranks a candidate is measured against: the first reaches this far on either
// side, each next one this many times as far; the nearest bounds of each ring measured first.
constexpr int64_t kRingReach = 2048;
constexpr int64_t kRingGrowth = 8;
constexpr int kRingMeasured = 32;

// Sorts v by `less` (a strict total order, so the result is that of std::sort) on `threads`
// threads: parts sorted at once, then merged in pairs.
template <class T, class Less>
void sortOn(std::vector<T>& v, int threads, Less less) {
    const int64_t n = static_cast<int64_t>(v.size());
    const int parts = n >= 4 * kParallelObjects ? threads : 1;
    std::vector<int64_t> at(parts + 1);
    for (int j = 0; j <= parts; ++j)
        at[j] = n * j / parts;
#pragma omp parallel for num_threads(parts) schedule(static, 1)
    for (int j = 0; j < parts; ++j)
        std::sort(v.begin() + at[j], v.begin() + at[j + 1], less);
    for (int width = 1; width < parts; width *= 2) {
#pragma omp parallel for num_threads(parts) schedule(static, 1)
        for (int j = 0; j < parts - width; j += 2 * width)
            std::inplace_merge(v.begin() + at[j], v.begin() + at[j + width],
                               v.begin() + at[std::min(j + 2 * width, parts)], less);
    }
}

// A value known exactly: the object at `pos` and its nearest neighbour.
struct Known {
    double value;
    int64_t pos;
    int64_t neighbor;
};

// Larger values first, ties to the smaller position.
bool before(const Known& x, const Known& y) {
    return discordBefore(x.value, x.pos, y.value, y.pos);
}

// The greedy picks of `known` (sorted by `before`): each the first one not within `zone` of the
// picks before it, at most k of them.
std::vector<Known> greedy(const std::vector<Known>& known, int k, int64_t zone) {
    std::vector<Known> picks;
    for (const Known& c : known) {
        if (static_cast<int>(picks.size()) >= k)
            break;
        bool free = true;
        for (const Known& p : picks)
            free &= std::abs(c.pos - p.pos) >= zone;
        if (free)
            picks.push_back(c);
    }
    return picks;
}

// The objects of a set: which positions are objects, and their statistics.
struct Objects {
    std::vector<WindowStats> stats;  // per position
    std::vector<char> isObject;      // per position
    std::vector<int64_t> loc;        // the objects' positions, increasing
};

Objects objectsOf(const ObjectSet& set, int threads) {
    Objects o;
    const int64_t n = set.positions;
    o.stats.assign(n, WindowStats{});
    o.isObject.assign(n, 0);
#pragma omp parallel for num_threads(threads) schedule(static) if (n >= kParallelObjects)
    for (int64_t p = 0; p < n; ++p)
        o.isObject[p] = set.stats(p, o.stats[p]);
    for (int64_t p = 0; p < n; ++p)
        if (o.isObject[p])
            o.loc.push_back(p);
    return o;
}

// The bound vector of the object at p into out (kBoundDims floats), in the set's frame.
void project(const ObjectSet& set, const BoundFrame& frame, const BoundBasis& basis,
             const WindowStats& s, int64_t p, float* out) {
    frame.project(basis, set.at(p), s, out);
}

// The shared lower bound of the k-th discord value, raised as exact values come in.
class Floor {
  public:
    Floor(int k, int64_t separation) : k_(k), separation_(separation) {}
    double tau() const { return tau_.load(std::memory_order_relaxed); }
    void add(const Known& c) {
        if (!(c.value < kInf) || c.value < tau())
            return;  // no part, or below the k-th pick: it changes none of the first k picks
        std::lock_guard<std::mutex> lock(mu_);
        known_.insert(std::upper_bound(known_.begin(), known_.end(), c, before), c);
        const std::vector<Known> picks = greedy(known_, k_, separation_);
        if (static_cast<int>(picks.size()) < k_)
            return;
        const double t = std::max(tau(), picks.back().value);
        tau_.store(t, std::memory_order_relaxed);
        known_.erase(
            std::find_if(known_.begin(), known_.end(), [&](const Known& x) { return x.value < t; }),
            known_.end());
    }

  private:
    int k_;
    int64_t separation_;
    std::mutex mu_;
    std::vector<Known> known_;  // sorted by `before`, none below tau
    std::atomic<double> tau_{-kInf};
};

// What one thread of the discord search holds.
struct Scratch {
    std::vector<std::pair<float, int64_t>> near;  // (squared bound, rank)
    int64_t distances = 0;
    // Whether the distances are counted on the meter as they go (the seeds'), and up to which.
    bool counting = false;
    int64_t counted = 0;
};

// Distances a thread measures between two looks at the meter and the cancel flag.
constexpr int64_t kCountBatch = 1024;

class DiscordSearch {
  public:
    DiscordSearch(const ObjectSet& set, const Objects& objects, int threads,
                  const Collector& collector)
        : set_(set),
          objects_(objects),
          threads_(threads),
          frame_(boundFrame(set)),
          margin_(frame_.margin),
          collector_(collector) {}

    // Bound vectors of every object in the order of their slowest coordinate.
    void order() {
        const BoundBasis basis(set_.length);
        const std::vector<int64_t>& loc = objects_.loc;
        const int64_t n = static_cast<int64_t>(loc.size());
        std::vector<float> v(static_cast<size_t>(n) * kBoundDims);
#pragma omp parallel for num_threads(threads_) schedule(static) if (n >= kParallelObjects)
        for (int64_t i = 0; i < n; ++i)
            project(set_, frame_, basis, objects_.stats[loc[i]], loc[i], v.data() + i * kBoundDims);
        // Coordinate 0 of a z-normalised object is about zero: the order is by coordinate 1.
        // Raw objects differ most by their level, coordinate 0.
        key_ = frame_.raw ? 0 : std::min(1, basis.dims() - 1);
        std::vector<std::pair<float, int64_t>> rank(n);
#pragma omp parallel for num_threads(threads_) schedule(static) if (n >= kParallelObjects)
        for (int64_t i = 0; i < n; ++i)
            rank[i] = {v[i * kBoundDims + key_], i};
        sortOn(rank, threads_, std::less<>());
        objects.loc.resize(n);
        objects.vec.resize(v.size());
        rankOf.assign(set_.positions, -1);
#pragma omp parallel for num_threads(threads_) schedule(static) if (n >= kParallelObjects)
        for (int64_t r = 0; r < n; ++r) {
            objects.loc[r] = loc[rank[r].second];
            std::copy_n(v.data() + rank[r].second * kBoundDims, kBoundDims,
                        objects.vec.data() + r * kBoundDims);
            rankOf[objects.loc[r]] = r;
        }
    }

    // Every object's estimate: the least of a few exact distances (at least its value). The
    // objects are counted on the meter a chunk at a time.
    void estimate(Collector& collector) {
        const int64_t n = objects.size();
        estimateOf.assign(n, Known{kInf, 0, -1});
        collector.startWork("discord estimates", n);
        constexpr int64_t kChunk = 1024;
        int64_t distances = 0;
#pragma omp parallel for num_threads(threads_) schedule(dynamic, 1) reduction(+ : distances)
        for (int64_t c = 0; c < (n + kChunk - 1) / kChunk; ++c) {
            const int64_t end = std::min(n, (c + 1) * kChunk);
            if (!collector.cancelled())
                for (int64_t i = c * kChunk; i < end; ++i)
                    distances += estimateOne(i);
            collector.worked(end - c * kChunk);
        }
        stats.distances += distances;
    }

    // The estimate of the object at objects_.loc[i]; the distances it measured.
    int64_t estimateOne(int64_t i) {
        const int64_t n = objects.size();
        // In the order of positions: the values of neighbouring objects stay in cache.
        const int64_t p = objects_.loc[i], r = rankOf[p];
        std::pair<float, int64_t> nearest[kProbeMeasured];
        int found = 0;
        for (int64_t u = std::max<int64_t>(0, r - kProbeReach);
             u <= std::min(n - 1, r + kProbeReach); ++u) {
            if (u == r || !admissible(p, objects.loc[u]))
                continue;
            const std::pair<float, int64_t> c{boundDistSq(objects.v(r), objects.v(u)), u};
            if (found == kProbeMeasured && !(c < nearest[found - 1]))
                continue;
            int at = found < kProbeMeasured ? found++ : found - 1;
            for (; at > 0 && c < nearest[at - 1]; --at)
                nearest[at] = nearest[at - 1];
            nearest[at] = c;
        }
        Known e{kInf, p, -1};
        int64_t distances = 0;
        for (int j = 0; j < found && passes(nearest[j].first, e.value); ++j)
            distances += measure(e, r, nearest[j].second);
        if (set_.isWindows())
            for (const int64_t q : {p - set_.pairs.separation, p + set_.pairs.separation}) {
                if (q >= 0 && q < set_.positions && rankOf[q] >= 0 && admissible(p, q))
                    distances += measure(e, r, rankOf[q]);
            }
        estimateOf[r] = e;
        return distances;
    }

    // The exact value of the candidate of rank r starting from its estimate, or false when a
    // neighbour nearer than the floor's tau turned up first. Rings of ranks ever wider around r
    // (neighbours in the order first), the nearest few bounds of each measured at once, so that
    // most candidates leave before the wide ones; then every pair collected that its bound does
    // not rule out, nearest bounds first. A bound is at least the difference of the coordinates
    // of the order, so the objects it does not rule out lie in a slab of ranks around r.
    bool value(int64_t r, Known& best, const Floor& floor, Scratch& scratch) const {
        const int64_t n = objects.size();
        std::vector<std::pair<float, int64_t>>& near = scratch.near;
        near.clear();
        const double at = objects.v(r)[key_];
        const auto keyOf = [&](int64_t u) { return static_cast<double>(objects.v(u)[key_]); };
        const float measured = std::numeric_limits<float>::infinity();
        int64_t lo = r, hi = r + 1;  // the ranks collected so far
        for (int64_t reach = kRingReach;; reach *= kRingGrowth) {
            int64_t slabLo = 0, slabHi = n;
            const double width = best.value + margin_;
            if (width < kInf) {
                // The first rank of [first, last) that fails `below` (true up to some rank, as
                // the keys rise with the rank).
                const auto firstFailing = [](int64_t first, int64_t last, const auto& below) {
                    while (first < last) {
                        const int64_t mid = first + (last - first) / 2;
                        if (below(mid))
                            first = mid + 1;
                        else
                            last = mid;
                    }
                    return first;
                };
                slabLo = firstFailing(0, r, [&](int64_t u) { return keyOf(u) < at - width; });
                slabHi = firstFailing(r, n, [&](int64_t u) { return keyOf(u) <= at + width; });
            }
            const int64_t ringLo = std::min(lo, std::max(slabLo, r - reach));
            const int64_t ringHi = std::max(hi, std::min(slabHi, r + reach + 1));
            const size_t from = near.size();
            collect(r, ringLo, lo, best.value, scratch);
            collect(r, hi, ringHi, best.value, scratch);
            lo = ringLo;
            hi = ringHi;
            const size_t few = std::min<size_t>(kRingMeasured, near.size() - from);
            std::partial_sort(near.begin() + from, near.begin() + from + few, near.end());
            for (size_t j = from; j < from + few && passes(near[j].first, best.value); ++j) {
                scratch.distances += measure(best, r, near[j].second);
                near[j].first = measured;
                if (best.value < floor.tau() || stopped(scratch))
                    return false;
            }
            if (collector_.cancelled())
                return false;
            if (lo <= slabLo && hi >= slabHi)
                break;
        }
        const auto rest = std::remove_if(near.begin(), near.end(), [&](const auto& c) {
            return !passes(c.first, best.value) || c.first == measured;
        });
        std::sort(near.begin(), rest);
        for (auto it = near.begin(); it != rest && passes(it->first, best.value); ++it) {
            scratch.distances += measure(best, r, it->second);
            if (best.value < floor.tau() || stopped(scratch))
                return false;
        }
        return true;
    }

    // After a distance of value(): counts the distances on the meter a batch at a time where
    // the scratch counts them; true when the search was cancelled (value() then gives up).
    bool stopped(Scratch& scratch) const {
        if (scratch.counting && scratch.distances - scratch.counted >= kCountBatch) {
            collector_.worked(scratch.distances - scratch.counted);
            scratch.counted = scratch.distances;
        }
        return collector_.cancelled();
    }

    FastObjects objects;            // by rank
    std::vector<int64_t> rankOf;    // per position, -1 where no object
    std::vector<Known> estimateOf;  // per rank
    DiscordStats stats;

  private:
    bool admissible(int64_t p, int64_t q) const {
        return p != q && set_.admissible(std::min(p, q), std::max(p, q));
    }
    // Whether a pair whose bound vectors are b2 apart (squared) may lie within d.
    bool passes(float b2, double d) const {
        const double t = d + margin_;
        return static_cast<double>(b2) <= t * t;
    }
    // The ranks in [u0, u1) whose bounds to rank r may lie within d, into scratch.near.
    void collect(int64_t r, int64_t u0, int64_t u1, double d, Scratch& scratch) const {
        const int64_t p = objects.loc[r];
        const float* a = objects.v(r);
        for (int64_t u = u0; u < u1; ++u) {
            const float b2 = boundDistSq(a, objects.v(u));
            if (passes(b2, d) && admissible(p, objects.loc[u]))
                scratch.near.emplace_back(b2, u);
        }
    }
    // Measures the pair of ranks r and u against the best neighbour so far; 1 (a distance).
    int measure(Known& best, int64_t r, int64_t u) const {
        const int64_t p = objects.loc[r], q = objects.loc[u];
        const double d = set_.distance(p, objects_.stats[p], q, objects_.stats[q], best.value);
        if (d < best.value || (d == best.value && q < best.neighbor)) {
            best.value = d;
            best.neighbor = q;
        }
        return 1;
    }

    const ObjectSet& set_;
    const Objects& objects_;
    int threads_;
    BoundFrame frame_;
    double margin_;
    const Collector& collector_;  // its cancel flag and meter
    int key_ = 0;                 // the bound coordinate of the order
};

std::vector<Discord> discordsOf(std::vector<Known> known, int k, int64_t zone) {
    std::sort(known.begin(), known.end(), before);
    std::vector<Discord> out;
    for (const Known& c : greedy(known, k, zone))
        out.push_back({c.pos, c.value, c.neighbor});
    return out;
}

// The discords of a profile: each object's nearest neighbour is its first entry.
std::vector<Discord> ofProfile(const NeighbourProfile& profile, int k, int64_t zone,
                               DiscordStats& stats) {
    stats.viaProfile = true;
    const int64_t cols = std::max(profile.neighbors, 1);
    std::vector<Known> known;
    for (int64_t p = 0; p < static_cast<int64_t>(profile.distance.size()) / cols; ++p)
        if (profile.distance[p * cols] < kInf)
            known.push_back({profile.distance[p * cols], p, profile.index[p * cols]});
    stats.objects = static_cast<int64_t>(known.size());
    return discordsOf(std::move(known), k, zone);
}

std::vector<Discord> viaProfile(const ObjectSet& set, int k, int64_t zone, Collector& collector,
                                int threads, Team& team, DiscordStats& stats) {
    const NeighbourProfile profile = objectProfile(set, collector, threads, team);
    if (collector.cancelled())
        throw Cancelled();
    stats.distances = profile.stats.dists;
    return ofProfile(profile, k, zone, stats);
}

// The candidates' ranks, largest estimates first.
std::vector<int64_t> byEstimate(const DiscordSearch& search, int threads) {
    std::vector<int64_t> order(search.objects.size());
    std::iota(order.begin(), order.end(), 0);
    sortOn(order, threads, [&](int64_t a, int64_t b) {
        return before(search.estimateOf[a], search.estimateOf[b]);
    });
    return order;
}

// Seeds: the first candidates of `order` far enough apart, at most `count`; measured fully,
// they give the first tau.
std::vector<Known> seedsOf(const DiscordSearch& search, const std::vector<int64_t>& order,
                           int count, int64_t separation) {
    const int64_t n = static_cast<int64_t>(order.size());
    std::vector<Known> all(n);
    for (int64_t j = 0; j < n; ++j)
        all[j] = search.estimateOf[order[j]];
    return greedy(all, count, separation);
}

// What the passes over the candidates share: the floor and the values they made exact.
struct Candidates {
    Candidates(const DiscordSearch& search, std::vector<int64_t> order, int k, int64_t separation,
               int threads)
        : search(search),
          order(std::move(order)),
          k(k),
          separation(separation),
          threads(threads),
          floor(k, separation),
          exact(search.objects.size(), Known{kInf, 0, -1}),
          done(search.objects.size(), 0) {}

    const DiscordSearch& search;
    std::vector<int64_t> order;  // ranks, largest estimates first
    int k;
    int64_t separation;
    int threads;
    Floor floor;
    std::vector<Known> exact;  // per rank, where measured fully
    std::vector<char> done;    // per rank
    int64_t distances = 0;     // measured by the passes
    int64_t abandoned = 0;     // as in DiscordStats
    int64_t probed = 0;
};

// Measures the seeds fully (none of them lets go) and raises the floor by their values. A seed
// counts as many units on the meter as there are objects: its distances as they go, the rest
// when it is done.
void measureSeeds(Candidates& c, const std::vector<Known>& seedPicks, Collector& collector) {
    const DiscordSearch& search = c.search;
    const int64_t seeds = static_cast<int64_t>(seedPicks.size());
    const int64_t n = search.objects.size();
    collector.startWork("discord seeds", seeds * n);
    const Floor none(c.k, c.separation);  // never lets a seed go
    int64_t distances = 0;
    // A thread's failure (an allocation of its scratch) skips the others' work and is thrown
    // again after the region.
    ParallelError failure;
#pragma omp parallel num_threads(c.threads) reduction(+ : distances)
    {
        Scratch scratch;
        scratch.counting = true;
#pragma omp for schedule(dynamic, 1)
        for (int64_t j = 0; j < seeds; ++j)
            failure.run([&] {
                const int64_t r = search.rankOf[seedPicks[j].pos];
                Known best = search.estimateOf[r];
                const int64_t before = scratch.counted = scratch.distances;
                search.value(r, best, none, scratch);
                collector.worked(std::max<int64_t>(0, n - (scratch.counted - before)));
                c.exact[r] = best;
                c.done[r] = 1;
            });
        distances += scratch.distances;
    }
    failure.rethrow();
    if (collector.cancelled())
        throw Cancelled();  // the seeds' values are not exact
    c.distances += distances;
    for (int64_t j = 0; j < seeds; ++j)
        c.floor.add(c.exact[search.rankOf[seedPicks[j].pos]]);
}

// Whether the profile costs less than the candidates after the seeds.
bool profileCheaper(const Candidates& c) {
    // Where tau cannot be had from the seeds, or many candidates' estimates do not fall below
    // it (noise: the bounds barely tell near objects from far ones), nearly every candidate
    // would be measured against nearly every object: the profile costs less.
    const int64_t n = c.search.objects.size();
    int64_t survivors = 0;
    for (int64_t r = 0; r < n; ++r)
        survivors += !(c.search.estimateOf[r].value < c.floor.tau());
    return !(c.floor.tau() > -kInf) || survivors * 8 > n;
}

// Makes exact the value of every candidate that can be a discord; false where, on path kAuto,
// their distances came to what the profile would cost.
bool measureCandidates(Candidates& c, DiscordPath path, int length, Collector& collector) {
    const DiscordSearch& search = c.search;
    const std::vector<int64_t>& order = c.order;
    const int64_t n = search.objects.size();
    // The candidates whose estimates are below tau already leave without a distance more; the
    // others, largest estimates first, one at a time (the first ones cost the most).
    const double tau0 = c.floor.tau();
    const int64_t cut =
        std::partition_point(order.begin(), order.end(),
                             [&](int64_t r) { return !(search.estimateOf[r].value < tau0); }) -
        order.begin();
    int64_t distances = 0, abandoned = n - cut, probed = n - cut;
    collector.worked(n - cut);
    // Where the candidates' distances come to what the profile would cost (its pair updates
    // are about 8 LENGTH times cheaper than a distance), the profile takes over: data whose
    // discords barely stand out of it (periodic signals) would have most candidates scanned in
    // full. Either way the discords are the same.
    const double budget =
        static_cast<double>(n) * static_cast<double>(n) / (16.0 * std::max(length, 1));
    std::atomic<int64_t> spent{0};
    std::atomic<bool> overBudget{false};
    // A thread's failure (an allocation of its scratch or of the floor's picks) skips the
    // others' work and is thrown again after the region.
    ParallelError failure;
#pragma omp parallel num_threads(c.threads) reduction(+ : distances, abandoned, probed)
    {
        Scratch scratch;
        int64_t counted = 0;
#pragma omp for schedule(dynamic, 1)
        for (int64_t j = 0; j < cut; ++j) {
            const int64_t r = order[j];
            collector.worked();
            if (path == DiscordPath::kAuto) {
                const int64_t now =
                    spent.fetch_add(scratch.distances - counted) + (scratch.distances - counted);
                counted = scratch.distances;
                if (static_cast<double>(now) > budget)
                    overBudget = true;
            }
            if (c.done[r] || collector.cancelled() || overBudget)
                continue;
            failure.run([&] {
                Known best = search.estimateOf[r];
                if (best.value < c.floor.tau()) {
                    ++abandoned;
                    ++probed;
                    return;
                }
                if (!search.value(r, best, c.floor, scratch)) {
                    ++abandoned;
                    return;
                }
                c.exact[r] = best;
                c.done[r] = 1;
                c.floor.add(best);
            });
        }
        distances += scratch.distances;
    }
    failure.rethrow();
    if (collector.cancelled())
        throw Cancelled();
    c.distances += distances;
    c.abandoned = abandoned;
    c.probed = probed;
    return !overBudget;
}

// The discords of the values made exact (the others are all below tau), the counts into out.
std::vector<Discord> discordsFound(const Candidates& c, int k, int64_t zone, DiscordStats& out) {
    const int64_t n = c.search.objects.size();
    std::vector<Known> known;
    for (int64_t r = 0; r < n; ++r)
        if (c.done[r] && c.exact[r].value < kInf)
            known.push_back(c.exact[r]);
    out.objects = static_cast<int64_t>(known.size()) + c.abandoned;
    out.abandoned = c.abandoned;
    out.probed = c.probed;
    out.distances = c.search.stats.distances + c.distances;
    return discordsOf(std::move(known), k, zone);
}

// The pruned search; false (and nothing in `found`) where it judges the profile cheaper, unless
// `path` says otherwise.
bool prunedSearch(const ObjectSet& set, int k, int64_t zone, Collector& collector, int threads,
                  DiscordPath path, DiscordStats& out, std::vector<Discord>& found) {
    const Objects objects = objectsOf(set, threads);
    DiscordSearch search(set, objects, threads, collector);
    search.order();
    search.estimate(collector);
    if (collector.cancelled())
        throw Cancelled();
    std::vector<int64_t> order = byEstimate(search, threads);
    const int64_t separation = 2 * zone - 1;
    const std::vector<Known> seeds =
        seedsOf(search, order, std::max(2 * k, std::min(threads, 4 * k)), separation);
    Candidates candidates(search, std::move(order), k, separation, threads);
    measureSeeds(candidates, seeds, collector);
    collector.startWork("discord candidates", search.objects.size());
    if ((path == DiscordPath::kAuto && profileCheaper(candidates)) ||
        !measureCandidates(candidates, path, set.length, collector)) {
        out.distances = search.stats.distances + candidates.distances;
        return false;
    }
    found = discordsFound(candidates, k, zone, out);
    return true;
}

}  // namespace

// In a team every member searches the whole set on its own (the result does not depend on how
// the work went) and ends with the same discords; the profile, where it is chosen, is shared.
std::vector<Discord> findDiscords(const ObjectSet& set, int k, int64_t zone, Collector& collector,
                                  int threads, Team& team, DiscordStats* statsOut, DiscordPath path,
                                  const NeighbourProfile* profile) {
    const double t0 = nowMs();
    DiscordStats unused;
    DiscordStats& out = statsOut ? *statsOut : unused;
    out = DiscordStats{};
    zone = set.isWindows() ? std::max<int64_t>(zone, 1) : 1;
    // No more discords than objects: counts derived from k (seeds, picks) stay in range.
    k = static_cast<int>(std::min<int64_t>(k, std::max<int64_t>(set.positions, 1)));
    threads = std::max(threads, 1);
    std::vector<Discord> found;
    if (profile && k > 0) {
        found = ofProfile(*profile, k, zone, out);
        out.seconds = (nowMs() - t0) / 1000;
        return found;
    }
    // The members take the profile together when any of them gave the pruned search up (its
    // budget depends on timing; the profile is a collective search).
    const auto together = [&](bool gaveUp) {
        return team.distributed() ? team.max(gaveUp ? 1.0 : 0.0) > 0 : gaveUp;
    };
    if (k > 0 && (path == DiscordPath::kProfile ||
                  together(!prunedSearch(set, k, zone, collector, threads, path, out, found)))) {
        const int64_t pruned = out.distances;  // the pruned search's, before it gave up
        found = viaProfile(set, k, zone, collector, threads, team, out);
        out.distances += pruned;
    }
    out.seconds = (nowMs() - t0) / 1000;
    return found;
}

struct MotifSets::Impl {
    const ObjectSet& set;
    Objects objects;
    std::vector<float> vec;  // per position, kBoundDims floats (zero where no object)
    double margin;
    int threads;
    const Collector* collector;
};

MotifSets::MotifSets(const ObjectSet& set, int threads, const Collector* collector) {
    threads = std::max(threads, 1);
    const BoundFrame frame = boundFrame(set);
    impl_ = new Impl{set, objectsOf(set, threads), {}, frame.margin, threads, collector};
    const BoundBasis basis(set.length);
    const int64_t n = set.positions;
    impl_->vec.assign(static_cast<size_t>(n) * kBoundDims, 0.0f);
    const Objects& o = impl_->objects;
#pragma omp parallel for num_threads(threads) schedule(static) if (n >= kParallelObjects)
    for (int64_t p = 0; p < n; ++p)
        if (o.isObject[p])
            project(set, frame, basis, o.stats[p], p, impl_->vec.data() + p * kBoundDims);
}

MotifSets::~MotifSets() {
    delete impl_;
}

std::vector<Match> MotifSets::matches(int64_t a, int64_t b, double radius, int maxMatches,
                                      int64_t zone) const {
    const Impl& m = *impl_;
    const ObjectSet& set = m.set;
    const Objects& o = m.objects;
    if (!set.isWindows())
        zone = 1;
    std::vector<int64_t> centres;
    for (const int64_t c : {a, b})
        if (c >= 0 && c < set.positions && o.isObject[c])
            centres.push_back(c);
    if (maxMatches <= 0 || centres.empty() || !(radius >= 0))
        return {};
    const double reach = radius + m.margin;
    const double reach2 = reach * reach;
    const int64_t n = set.positions;
    std::vector<Match> found;
    ParallelError failure;  // of a thread's matches' allocation
    // Chunks of positions, each counted on the meter once done; a cancelled query skips the rest.
    constexpr int64_t kChunk = 4096;
    const Collector* collector = m.collector;
#pragma omp parallel num_threads(m.threads) if (n >= kParallelObjects)
    {
        std::vector<Match> mine;
#pragma omp for schedule(static) nowait
        for (int64_t chunk = 0; chunk < (n + kChunk - 1) / kChunk; ++chunk) {
            const int64_t end = std::min(n, (chunk + 1) * kChunk);
            if (collector && collector->cancelled())
                continue;
            for (int64_t w = chunk * kChunk; w < end; ++w) {
                if (!o.isObject[w] || w == a || w == b)
                    continue;
                double d = kInf;
                for (const int64_t c : centres) {
                    const float b2 =
                        boundDistSq(m.vec.data() + w * kBoundDims, m.vec.data() + c * kBoundDims);
                    if (static_cast<double>(b2) > reach2)
                        continue;
                    d = std::min(d, set.distance(w, o.stats[w], c, o.stats[c], radius));
                }
                if (d <= radius)
                    failure.run([&] { mine.push_back({w, d}); });
            }
            if (collector)
                collector->worked(end - chunk * kChunk);
        }
#pragma omp critical
        failure.run([&] { found.insert(found.end(), mine.begin(), mine.end()); });
    }
    failure.rethrow();
    std::sort(found.begin(), found.end(), [](const Match& x, const Match& y) {
        return x.distance < y.distance || (x.distance == y.distance && x.i < y.i);
    });
    // Kept positions, so that each match is checked against its nearest kept ones alone.
    std::set<int64_t> kept(centres.begin(), centres.end());
    std::vector<Match> out;
    for (const Match& c : found) {
        if (static_cast<int>(out.size()) >= maxMatches)
            break;
        const auto next = kept.lower_bound(c.i);
        if (next != kept.end() && *next - c.i < zone)
            continue;
        if (next != kept.begin() && c.i - *std::prev(next) < zone)
            continue;
        kept.insert(c.i);
        out.push_back(c);
    }
    return out;
}

}  // namespace motif
