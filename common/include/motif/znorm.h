#pragma once

#include <cstddef>
#include <cstdint>

namespace motif {

// rows * length values as a count to allocate; throws std::bad_alloc when the product cannot be
// allocated at all, so a huge capacity is reported as out of memory, never as a wrapped size.
size_t blockSize(int64_t rows, int64_t length);

// True when all `n` values are equal: such an object has no shape and normalises to NaN.
bool isFlat(const double* v, int64_t n);

// Mean and population standard deviation of a window's values divided by `scale` (1 but for
// values near the ends of the double range): normalized(v) is the z-normalised value of v.
struct WindowStats {
    double mean = 0, sd = 1, scale = 1;
    double normalized(double v) const { return (v / scale - mean) / sd; }
};

// The statistics of `n` values from these values alone (mean first, then squared deviations);
// false when they form no object (all equal, or a value that is not finite).
bool windowStats(const double* v, int n, WindowStats& s);

// Z-normalises `n` values in place with the population mean and standard deviation of these
// values alone (mean first, then squared deviations), so no value outside them and no
// cancellation of large sums can affect the result. Values without shape (all equal) or with a
// value that is not finite are no object: they become all NaN and the result is false.
bool normalizeInPlace(double* v, int n);

// Writes the z-normalised copy of the `L` values at `d` into `s` (as normalizeInPlace); `d` is
// left unchanged.
void zNormalize(const double* d, int L, double* s);

}  // namespace motif
