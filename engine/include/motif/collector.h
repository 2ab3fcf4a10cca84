#pragma once

// Where the pairs a search finds go, and the tie rules that decide between them: the closest
// pair (the collector, and the sink of the brute-force kernels that feeds it), each object's
// nearest neighbours (the profile's sink), and the order of discords.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "motif/result.h"
#include "motif/team.h"

namespace motif {

// Thrown by a fast search whose collector was cancelled: it stopped before it was exact.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("search cancelled") {}
};

// How far the current stage of a search has gone: set by the search, from any of its threads,
// and read by whoever shows progress, from another thread. Lock-free; a reading may mix a new
// stage with the old count for a moment, never more.
class WorkMeter {
  public:
    struct Reading {
        const char* stage;
        int64_t done, total;
    };
    // A new stage of `total` units of work. Stages start one after another, on one thread at a
    // time.
    void start(const char* stage, int64_t total) {
        done_.store(0, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
        stage_.store(stage, std::memory_order_release);
        const uint64_t n = started_.load(std::memory_order_relaxed);
        recentStage_[n % kRecent].store(stage, std::memory_order_relaxed);
        recentTotal_[n % kRecent].store(total, std::memory_order_relaxed);
        started_.store(n + 1, std::memory_order_release);
    }
    // The stages started so far, and stage k of them (its name and total) while it is among the
    // last kRecent: a reader that looks now and then learns of the stages that came and went
    // between two looks.
    static constexpr uint64_t kRecent = 8;
    struct Started {
        const char* stage;
        int64_t total;
    };
    uint64_t started() const { return started_.load(std::memory_order_acquire); }
    Started recent(uint64_t k) const {
        return {recentStage_[k % kRecent].load(std::memory_order_relaxed),
                recentTotal_[k % kRecent].load(std::memory_order_relaxed)};
    }
    void add(int64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }
    Reading read() const {
        return {stage_.load(std::memory_order_acquire), done_.load(std::memory_order_relaxed),
                total_.load(std::memory_order_relaxed)};
    }

  private:
    std::atomic<const char*> stage_{""};
    std::atomic<int64_t> done_{0}, total_{0};
    std::atomic<uint64_t> started_{0};
    std::atomic<const char*> recentStage_[kRecent] = {};
    std::atomic<int64_t> recentTotal_[kRecent] = {};
};

// The best admissible pair offered so far, shared by every thread of a run. threshold() is its
// distance: every pruning test reads it, and a pair is pruned only when a bound exceeds it, so a
// pair at exactly the motif distance is always measured and the tie rule decides. Ties go to the
// pair with the smaller lower location, then the smaller higher one, so the result never depends
// on the order in which pairs are offered.
class Collector {
  public:
    // Set by the caller to stop a search early: the fast search's loops skip their remaining
    // work once it holds true.
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    // Set by the caller to follow a search: the searches count their work on it.
    WorkMeter* meter = nullptr;
    void startWork(const char* stage, int64_t total) const {
        if (meter)
            meter->start(stage, total);
    }
    void worked(int64_t units = 1) const {
        if (meter)
            meter->add(units);
    }

    double threshold() const { return threshold_.load(std::memory_order_relaxed); }

    // Takes the pair when it beats the best so far (distance, then the tie rule). Thread-safe.
    void offer(double d, int64_t a, int64_t b) {
        if (!(d <= threshold()))
            return;  // also rejects NaN
        std::lock_guard<std::mutex> lock(mu_);
        if (!better(d, a, b))
            return;
        best_ = {d, a, b};
        threshold_.store(d, std::memory_order_relaxed);
    }

    Motif best() const {
        std::lock_guard<std::mutex> lock(mu_);
        return best_;
    }

    // Lets a test start from a given best pair.
    void reset(const Motif& m) {
        std::lock_guard<std::mutex> lock(mu_);
        best_ = m;
        threshold_.store(m.distance, std::memory_order_relaxed);
    }

  private:
    // The one tie rule, as the team's members apply it to their pairs.
    bool better(double d, int64_t a, int64_t b) const {
        return betterPair({d, a, b}, {best_.distance, best_.loc1, best_.loc2});
    }

    mutable std::mutex mu_;
    Motif best_;
    std::atomic<double> threshold_{kSentinel};
};

// The tie rule of a neighbour: neighbour j at distance d beats neighbour k at e when nearer, or
// as near at a smaller location (-1, no neighbour, never beats one).
inline bool betterNeighbour(double d, int64_t j, double e, int64_t k) {
    return d < e || (d == e && j >= 0 && (k < 0 || j < k));
}

// The order of discords: the object farther from its nearest neighbour first, ties to the
// smaller location.
inline bool discordBefore(double value, int64_t pos, double otherValue, int64_t otherPos) {
    return value > otherValue || (value == otherValue && pos < otherPos);
}

// What the diagonal kernel's lane test needs of a pair's correlation bound for the pair to come
// within distance t of windows of LENGTH twoL / 2: 1 - 1e-12 - t^2 / (2 LENGTH).
inline double correlationNeed(double t, double twoL) {
    return 1 - 1e-12 - t * t / twoL;
}

// Where the measured pairs go: the closest pair (one threshold for all pairs), or the profile
// (each window's nearest neighbours; a pair matters while it beats the last of either window's).
struct MotifSink {
    static constexpr bool kPerWindow = false;
    Collector& collector;
    double twoL;  // 2 LENGTH
    double best = 0;
    // What the diagonal kernel's lane test needs of a pair's correlation bound to beat `best`.
    double need = 0;

    MotifSink(Collector& c, int length) : collector(c), twoL(2.0 * length) { refresh(); }
    double threshold(int64_t, int64_t) const { return best; }
    void refresh() {
        best = collector.threshold();
        need = correlationNeed(best, twoL);
    }
    void offer(double d, int64_t i, int64_t j) {
        collector.offer(d, i, j);
        refresh();
    }
};

// Takes neighbour j at distance d into the list of an object's k nearest at (distance, index),
// nearest first by betterNeighbour, when it beats the list's last entry and is not in the list
// yet; true when it was taken. The last entry is stored atomically: the profile's threads read it
// without the lock.
inline bool insertNeighbour(double* distance, int64_t* index, int k, double d, int64_t j) {
    if (!betterNeighbour(d, j, distance[k - 1], index[k - 1]))
        return false;
    for (int m = 0; m < k; ++m)
        if (index[m] == j)
            return false;
    int at = k - 1;
    const auto put = [&](int m, double e, int64_t q) {
        if (m == k - 1)
            std::atomic_ref<double>(distance[m]).store(e, std::memory_order_relaxed);
        else
            distance[m] = e;
        index[m] = q;
    };
    for (; at > 0 && betterNeighbour(d, j, distance[at - 1], index[at - 1]); --at)
        put(at, distance[at - 1], index[at - 1]);
    put(at, d, j);
    return true;
}

struct ProfileSink {
    static constexpr bool kPerWindow = true;
    static constexpr int64_t kLocks = 4096;
    // Per window, its `neighbors` nearest neighbours so far, nearest first: their distances and
    // locations at [w * neighbors, (w + 1) * neighbors).
    double* best;
    int64_t* index;
    int neighbors;
    bool both;  // a pair lowers both windows' entries (a self-join), or the row's alone
    std::atomic_flag* locks;
    // Per window, what the diagonal kernel's lane test needs of a pair's correlation bound to
    // beat its last entry (correlationNeed), -inf while its list is not full.
    double* needed;
    double twoL;

    // A window's last entry: the distance a pair must beat or tie to enter its list. The threads
    // read entries others may be lowering: a stale entry is only larger, which measures a pair
    // more, never one less.
    double entry(int64_t w) const {
        return std::atomic_ref<double>(best[w * neighbors + neighbors - 1])
            .load(std::memory_order_relaxed);
    }
    double need(int64_t w) const {
        return std::atomic_ref<double>(needed[w]).load(std::memory_order_relaxed);
    }
    const double* needs() const { return needed; }
    void refresh() {}
    double threshold(int64_t i, int64_t j) const {
        return both ? std::max(entry(i), entry(j)) : entry(i);
    }
    void lower(int64_t w, double d, int64_t nb) {
        if (!(d <= entry(w)))
            return;
        std::atomic_flag& l = locks[w % kLocks];
        while (l.test_and_set(std::memory_order_acquire)) {
        }
        if (neighbors == 1) {
            if (betterNeighbour(d, nb, best[w], index[w])) {
                std::atomic_ref<double>(best[w]).store(d, std::memory_order_relaxed);
                std::atomic_ref<double>(needed[w]).store(correlationNeed(d, twoL),
                                                         std::memory_order_relaxed);
                index[w] = nb;
            }
        } else {
            lowerList(w, d, nb);
        }
        l.clear(std::memory_order_release);
    }
    // The same for a list of several neighbours, under the window's lock; kept out of the
    // kernels' loops, which thus compile as for one neighbour.
    [[gnu::noinline]] void lowerList(int64_t w, double d, int64_t nb) {
        const int64_t at = w * neighbors;
        if (insertNeighbour(best + at, index + at, neighbors, d, nb) &&
            index[at + neighbors - 1] >= 0) {
            std::atomic_ref<double>(needed[w]).store(
                correlationNeed(best[at + neighbors - 1], twoL), std::memory_order_relaxed);
        }
    }
    void offer(double d, int64_t i, int64_t j) {
        lower(i, d, j);
        if (both)
            lower(j, d, i);
    }
};

// The arrays of a profile of `neighbors` entries an object (row-major) and the locks of its
// lists, set to "no neighbour yet".
class ProfileArrays {
  public:
    // `seeded`: the arrays hold a first estimate already (exact distances of real pairs, each
    // object's list sorted and without repeats).
    ProfileArrays(double* distance, int64_t* index, int64_t n, int length, bool seeded = false,
                  int neighbors = 1)
        : distance_(distance),
          index_(index),
          needed_(n, -std::numeric_limits<double>::infinity()),
          length_(length),
          neighbors_(neighbors),
          locks_(new std::atomic_flag[ProfileSink::kLocks]) {
        const int64_t entries = n * neighbors;
        if (!seeded) {
            std::fill(distance, distance + entries, std::numeric_limits<double>::infinity());
            std::fill(index, index + entries, int64_t{-1});
        }
        for (int64_t w = 0; w < n; ++w) {
            const int64_t last = w * neighbors + neighbors - 1;
            if (index[last] >= 0)
                needed_[w] = correlationNeed(distance[last], 2.0 * length);
        }
        for (int64_t k = 0; k < ProfileSink::kLocks; ++k)
            locks_[k].clear();
    }
    ProfileSink sink(bool both) {
        return ProfileSink{distance_,    index_,         neighbors_,   both,
                           locks_.get(), needed_.data(), 2.0 * length_};
    }

  private:
    double* distance_;
    int64_t* index_;
    std::vector<double> needed_;
    int length_;
    int neighbors_;
    std::unique_ptr<std::atomic_flag[]> locks_;
};

// The profile with each window's nearest neighbours on either side, for a self-join of windows:
// a pair (i, j), i < j, enters the full profile of both, the right list of i and the left list
// of j. A right (left) list holds neighbours of the full list's and no others, so its last entry
// is at least the full list's: the kernel's lane test takes the row's need from its right list
// and the column's from its left list, which measures every pair any of the lists needs.
struct SidesSink {
    static constexpr bool kPerWindow = true;
    static constexpr bool both = true;
    ProfileSink full, left, right;

    double need(int64_t i) const { return right.need(i); }
    const double* needs() const { return left.needed; }
    void refresh() {}
    // The largest last entry of the lists the pair may enter (the side lists', were the entries
    // not read one by one while other threads lower them): a measure abandoned above it enters
    // none of the lists.
    double threshold(int64_t i, int64_t j) const {
        return std::max(std::max(right.entry(i), left.entry(j)),
                        std::max(full.entry(i), full.entry(j)));
    }
    void offer(double d, int64_t i, int64_t j) {
        full.offer(d, i, j);
        right.lower(i, d, j);
        left.lower(j, d, i);
    }
};

// Offers the team's best pair to `c` after offering it `c`'s (not collective).
inline void exchangeBest(Team& team, Collector& c) {
    if (!team.distributed())
        return;
    const Motif m = c.best();
    const TeamBest t = team.exchange({m.distance, m.loc1, m.loc2});
    c.offer(t.distance, t.a, t.b);
}

// Collective: every member's collector takes the best pair of the whole team.
inline void agreeBest(Team& team, Collector& c) {
    if (!team.distributed())
        return;
    const Motif m = c.best();
    const TeamBest t = team.agree({m.distance, m.loc1, m.loc2});
    c.offer(t.distance, t.a, t.b);
}

}  // namespace motif
