#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>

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
    // A new stage of `total` units of work.
    void start(const char* stage, int64_t total) {
        done_.store(0, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
        stage_.store(stage, std::memory_order_release);
    }
    void add(int64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }
    Reading read() const {
        return {stage_.load(std::memory_order_acquire), done_.load(std::memory_order_relaxed),
                total_.load(std::memory_order_relaxed)};
    }

  private:
    std::atomic<const char*> stage_{""};
    std::atomic<int64_t> done_{0}, total_{0};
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
