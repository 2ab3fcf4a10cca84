#pragma once

namespace motif {

// The sentinel: the starting best-so-far and the threshold that asks for an exact distance.
inline constexpr double kSentinel = 999999999999.0;

// Early-abandoning Euclidean distance of two rows of `length` values: the threshold is tested
// (squared) before each term and the crossing term is still added, so once it abandons the result
// is at least `bestSoFar`; otherwise it is the exact distance. A not-a-number term gives NaN.
double distance(const double* x, const double* y, int length, double bestSoFar);

// As distance, but it goes on while the partial sum equals the squared threshold: the result is
// the exact distance when that is at most `threshold`, and above `threshold` otherwise. The
// engine's searches use it so that a pair at exactly the best distance is measured and the tie
// rule, not the order of the search, decides between equally close pairs.
double distanceAtMost(const double* x, const double* y, int length, double threshold);

}  // namespace motif
