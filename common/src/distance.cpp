/*
 * Computes Euclidean distances, giving up on a pair once its partial sum passes the caller's
 * limit.
 */
#include "motif/distance.h"

#include <cmath>

namespace motif {

double distance(const double* x, const double* y, int length, double bestSoFar) {
    double sum = 0;
    const double bsf2 = bestSoFar * bestSoFar;
    // Squares never lower the sum, so an early stop returns a partial distance that already
    // reaches bestSoFar.
    for (int i = 0; i < length && sum < bsf2; ++i) {
        const double diff = x[i] - y[i];
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

double distanceAtMost(const double* x, const double* y, int length, double threshold) {
    double sum = 0;
    const double t2 = threshold * threshold;
    // A tie does not stop this loop: with threshold 5, terms 9 and 16 give 25 and the remaining
    // terms are still added.
    for (int i = 0; i < length && sum <= t2; ++i) {
        const double diff = x[i] - y[i];
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

}  // namespace motif
