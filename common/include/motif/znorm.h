#pragma once

#include <cstddef>
#include <cstdint>

namespace motif {

// rows * length values as a count to allocate; throws std::bad_alloc when the product cannot be
// allocated at all, so a huge capacity is reported as out of memory, never as a wrapped size.
size_t blockSize(int64_t rows, int64_t length);

// True when all `n` values are equal: such an object has no shape and normalises to NaN.
bool isFlat(const double* v, int64_t n);

// Normalises `n` values in place from their sum `ex` and sum of squares `ex2` (population mean and
// standard deviation); a flat object becomes all NaN whatever rounding left in the sums.
void normalizeInPlace(double* v, int n, double ex, double ex2, bool flat);

// Writes the z-normalised copy of the `L` values at `d` into `s`; `d` is left unchanged.
void zNormalize(const double* d, int L, double* s);

}  // namespace motif
