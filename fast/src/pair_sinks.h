#pragma once

// Where the brute-force searches send the pairs they measure.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "motif/collector.h"

namespace motif {

// Where the measured pairs go: the closest pair (one threshold for all pairs), or the profile
// (each window's nearest neighbour; a pair matters while it beats either window's).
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
        need = 1 - 1e-12 - best * best / twoL;
    }
    void offer(double d, int64_t i, int64_t j) {
        collector.offer(d, i, j);
        refresh();
    }
};

struct ProfileSink {
    static constexpr bool kPerWindow = true;
    static constexpr int64_t kLocks = 4096;
    double* best;    // per window: the distance of its nearest neighbour so far
    int64_t* index;  // and that neighbour
    bool both;       // a pair lowers both windows' entries (a self-join), or the row's alone
    std::atomic_flag* locks;
    // Per window, what the diagonal kernel's lane test needs of a pair's correlation bound to
    // beat the entry t: 1 - 1e-12 - t^2 / (2 LENGTH), -inf while it has no neighbour.
    double* needed;
    double twoL;

    // The threads read entries others may be lowering: a stale entry is only larger, which
    // measures a pair more, never one less.
    double entry(int64_t w) const {
        return std::atomic_ref<double>(best[w]).load(std::memory_order_relaxed);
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
        if (d < best[w] || (d == best[w] && nb < index[w])) {
            std::atomic_ref<double>(best[w]).store(d, std::memory_order_relaxed);
            std::atomic_ref<double>(needed[w]).store(1 - 1e-12 - d * d / twoL,
                                                     std::memory_order_relaxed);
            index[w] = nb;
        }
        l.clear(std::memory_order_release);
    }
    void offer(double d, int64_t i, int64_t j) {
        lower(i, d, j);
        if (both)
            lower(j, d, i);
    }
};

// The arrays of a profile and the locks of its entries, set to "no neighbour yet".
class ProfileArrays {
  public:
    // `seeded`: the arrays hold a first estimate already (exact distances of real pairs).
    ProfileArrays(double* distance, int64_t* index, int64_t n, int length, bool seeded = false)
        : distance_(distance),
          index_(index),
          needed_(n, -std::numeric_limits<double>::infinity()),
          length_(length),
          locks_(new std::atomic_flag[ProfileSink::kLocks]) {
        if (!seeded) {
            std::fill(distance, distance + n, std::numeric_limits<double>::infinity());
            std::fill(index, index + n, int64_t{-1});
        }
        for (int64_t w = 0; w < n; ++w)
            if (index[w] >= 0)
                needed_[w] = 1 - 1e-12 - distance[w] * distance[w] / (2.0 * length);
        for (int64_t k = 0; k < ProfileSink::kLocks; ++k)
            locks_[k].clear();
    }
    ProfileSink sink(bool both) {
        return ProfileSink{distance_, index_, both, locks_.get(), needed_.data(), 2.0 * length_};
    }

  private:
    double* distance_;
    int64_t* index_;
    std::vector<double> needed_;
    int length_;
    std::unique_ptr<std::atomic_flag[]> locks_;
};

}  // namespace motif
