#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The distance and bound kernels, each beside its plain (scalar reference) twin where it has a
// vector version. Kept with what they work on: the normalisation of values in znorm.h, the
// distance of bound vectors (boundDistSq, boundDistSqPlain) in fast_search.h, and the lane and
// diagonal kernels of the fast search, whose instruction set isa.h chooses.

namespace motif {

// Number of reference objects, whose distances bound the distance of every pair.
inline constexpr int MAXREF = 8;

// Distance kernels: plain code alone, defined in distance.cpp (kSentinel, the threshold that asks
// for an exact distance, is in distance.h).

// Early-abandoning Euclidean distance of two rows of `length` values: the threshold is tested
// (squared) before each term and the crossing term is still added, so once it abandons the result
// is at least `bestSoFar`; otherwise it is the exact distance. A not-a-number term gives NaN.
double distance(const double* x, const double* y, int length, double bestSoFar);

// As distance, but it goes on while the partial sum equals the squared threshold: the result is
// the exact distance when that is at most `threshold`, and above `threshold` otherwise. The
// engine's searches use it so that a pair at exactly the best distance is measured and the tie
// rule, not the order of the search, decides between equally close pairs.
double distanceAtMost(const double* x, const double* y, int length, double threshold);

// Bound kernels: the test of a pair's reference bounds, plain and vectorised.

// Reference version: true when every reference bound |a[r] - b[r]| is at most `best` (a pair at
// exactly the best distance may still win on the tie rule); a NaN bound passes nothing.
inline bool allBoundsAtMostPlain(const double* a, const double* b, double best) {
    bool pass = true;
    for (int r = 0; r < MAXREF; ++r)
        pass &= std::fabs(a[r] - b[r]) <= best;
    return pass;
}

// The same test on all MAXREF bounds at once. The bounds have no side effects, so testing them
// together equals trying them one by one and stopping at the first that fails.
inline bool allBoundsAtMost(const double* a, const double* b, double best) {
#if defined(__SSE2__)
    static_assert(MAXREF % 2 == 0);
    const __m128d limit = _mm_set1_pd(best);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d below = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    for (int r = 0; r < MAXREF; r += 2) {
        const __m128d diff = _mm_sub_pd(_mm_loadu_pd(a + r), _mm_loadu_pd(b + r));
        below = _mm_and_pd(below, _mm_cmple_pd(_mm_and_pd(diff, absMask), limit));
    }
    return _mm_movemask_pd(below) == 3;
#else
    return allBoundsAtMostPlain(a, b, best);
#endif
}

}  // namespace motif
