#pragma once

#include <cstdint>

namespace motif {

// True when all `n` values are equal: such an object has no shape and normalises to NaN.
bool isFlat(const double* v, int64_t n);

// Normalises `n` values in place from their sum `ex` and sum of squares `ex2` (population mean and
// standard deviation); a flat object becomes all NaN whatever rounding left in the sums.
void normalizeInPlace(double* v, int n, double ex, double ex2, bool flat);

// Writes the z-normalised copy of the `L` values at `d` into `s`; `d` is left unchanged.
void zNormalize(const double* d, int L, double* s);

}  // namespace motif
