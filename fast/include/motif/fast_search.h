#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "motif/collector.h"
#include "motif/pair_rule.h"
#include "motif/raw_vector.h"
#include "motif/result.h"
#include "motif/znorm.h"

namespace motif {

// Loops over fewer objects than this run on one thread: waking the other threads costs more than
// the work (the search on disk runs many small cells).
inline constexpr int64_t kParallelObjects = 2048;

// Bound vectors: the means of up to kBoundDims segments of a z-normalised object, each scaled by
// the square root of its length and turned by an orthonormal DCT so that the slow shapes come
// first. For any two objects ||v(x) - v(y)|| <= ||x - y||: the segment means give a lower bound
// of the distance and an orthonormal turn keeps it.
inline constexpr int kBoundDims = 16;

class BoundBasis {
  public:
    explicit BoundBasis(int length);

    int dims() const { return dims_; }
    // The bound vector of a z-normalised object of `length` values.
    void project(const double* z, float* out) const;
    // The same from raw values and their statistics (v -> st.normalized(v)).
    void projectRaw(const double* v, const WindowStats& st, float* out) const;

  private:
    void turn(const double* means, float* out) const;

    int length_;
    int dims_;
    std::vector<int> start_;   // first value of each segment, and length_ at the end
    std::vector<double> dct_;  // dims_ x dims_, row k is DCT basis vector k
};

// Squared distance of two bound vectors (plain version, for the tests).
float boundDistSqPlain(const float* a, const float* b, int dims);

// Squared distance of two bound vectors of kBoundDims floats (zero-padded), vectorised.
inline float boundDistSq(const float* a, const float* b) {
#if defined(__SSE2__)
    static_assert(kBoundDims % 4 == 0);
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < kBoundDims; k += 4) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k));
        sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
    }
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    return _mm_cvtss_f32(sum);
#else
    return boundDistSqPlain(a, b, kBoundDims);
#endif
}

// The widths of the lane kernels the processor runs (objects a step: 4, 8, 16), narrowest first.
std::vector<int> laneWidths();
// The objects among `count` bound vectors (kBoundDims floats each) whose squared distance from
// `v` by the lane kernel of `width` objects a step is at most `limit2` (the grid's test).
std::vector<int64_t> lanesWithin(const float* v, const float* others, int64_t count, float limit2,
                                 int width);

// Whether the lane kernel of `width` objects a step finds `v` within `limit2` of the box
// [lo, hi] of kBoundDims coordinates, with the room the grid leaves for rounding (the grid's test
// of an object against the box of a block).
bool laneNearBox(const float* v, const float* lo, const float* hi, float limit2, int width);
// The squared limit the grid's tests of boxes use for the lane kernel's `limit2`: room for the
// rounding of sums of gaps no larger than the differences the kernel squares.
inline float boxLimit(float limit2) {
    return limit2 * (1 + 1e-5f);
}

// The largest amount by which a bound computed in float may exceed the true bound, for objects
// of `length` values: the bound minus this margin is still a lower bound of the distance.
double boundMargin(int length);

// What a fast search did.
struct FastStats {
    int64_t seedDists = 0;    // exact distances of the early threshold
    int64_t tests = 0;        // pairs whose bound vectors were compared
    int64_t dists = 0;        // exact distances of the grid search (or the brute force)
    int64_t updates = 0;      // pairs updated in O(1) by the brute force
    bool bruteForce = false;  // the bounds did not prune and the brute force ran
    int64_t loads = 0;        // reads of objects from disk (a search on disk)
    double diskSeconds = 0;   // time spent reading them
    // Where the time went (seconds): the early threshold, the sample of the bounds, building
    // the grids' cell indexes, their scans (bound tests and exact distances), writing the cell
    // files (on disk), the brute force.
    double early = 0, sample = 0, gridBuild = 0, gridScan = 0, cellWrite = 0, brute = 0;
};

// Choices of the grid that change its speed, never its result (the tests try each).
struct GridTuning {
    int dims = 0;  // bound coordinates of the cells (0: chosen from the objects' density)
    int fine = 1;  // cells 1/fine of the threshold wide, neighbours up to fine cells apart
    int lanes =
        0;  // objects a step of the lane kernel: 4, 8, 16 (0: the widest the processor runs)
    // Whether an object is tested against a block of a cell (as many objects as the lanes) only
    // when its bound vector lies within the threshold of the block's box (else against every
    // object of the cells).
    int boxes = 1;
};

// A pair measured before a search starts, with the distance it is expected within: the motifs
// of a neighbouring length (their distances at this length bound the search at once).
struct SeedPair {
    int64_t p = 0, q = 0;  // positions, or the objects' indices in FastObjects
    double expect = 0;
};

// The objects of a fast search: a location and a bound vector each, and the exact distance.
struct FastObjects {
    std::vector<int64_t> loc;
    RawVector<float> vec;  // kBoundDims floats per object (left unset by resize)
    // Exact distance of objects a and b when it is at most `threshold`, above it otherwise.
    std::function<double(int64_t a, int64_t b, double threshold)> distance;
    // Optional: an exact search of all pairs at O(1) a pair, for data the bounds cannot prune;
    // a member of a team searches its own share of them.
    std::function<void(Collector& collector, int threads, FastStats& stats, Team& team)> bruteForce;
    // A join of two inputs laid one after the other: when positive, only pairs with one location
    // below the split and the other at or above it are admissible.
    PairRule pairs;
    GridTuning tuning;
    // The bounds' rounding margin (0: boundMargin(length), that of z-normalised objects).
    double margin = 0;
    // Measured first, best first; when the nearest lies within the first's `expect`, it stands
    // for the early threshold and the pass of narrow cells.
    std::vector<SeedPair> seeds;

    int64_t size() const { return static_cast<int64_t>(loc.size()); }
    // Whether locations a and b may form a pair.
    bool admissible(int64_t a, int64_t b) const { return pairs.admits(a, b); }
    const float* v(int64_t i) const { return vec.data() + i * kBoundDims; }
};

// Whether the bound vectors of `objects` let more than 0.2 % of a sample of admissible pairs
// within `limit` through: then a brute force at O(1) a pair beats testing them.
bool boundsBarelyPrune(const FastObjects& objects, double limit);

// Offers `collector` the closest admissible pair (locations at least `clear` apart, across the
// split in a join) of the
// objects, exactly: first the neighbours in the order of the slowest coordinate give an early
// threshold t0; then a grid of cells t0 wide on three bound coordinates enumerates every pair
// whose bound vectors can lie within t0 (all others are farther than the motif), the full bound
// vector filters them and the survivors are measured.
// In a team, every member holds the same objects and searches its share of the pairs; every
// member's collector ends with the team's motif, the statistics are this member's.
FastStats fastSearch(const FastObjects& objects, int length, Collector& collector, int threads,
                     Team& team = Team::solo());

// How the objects of a fast run were prepared: reported as its first pass.
struct FastPreparation {
    int64_t loads = 0;       // pages (or chunks) read
    int64_t dists = 0;       // distances computed while preparing
    double seconds = 0;      // time from the first read to the objects being ready
    double diskSeconds = 0;  // of which reading
};

// Searches prepared objects and reports it to `observer` in the shape of a run: the preparation
// as the first pass, an empty merging phase, the search as one searching pass.
RunResult runFast(const FastObjects& objects, int length, int threads, uint64_t seed,
                  const FastPreparation& prep, RunObserver& observer, double startMs,
                  Team& team = Team::solo());
// The same for any fast search of the run's collector.
RunResult runFast(const std::function<FastStats(Collector&)>& search, int threads, uint64_t seed,
                  const FastPreparation& prep, RunObserver& observer, double startMs, Team& team);

}  // namespace motif
