#pragma once

#include <cstddef>
#include <cstdint>

namespace motif {

// rows * length values as a count to allocate; throws std::bad_alloc when the product cannot be
// allocated at all, so a huge capacity is reported as out of memory, never as a wrapped size.
size_t blockSize(int64_t rows, int64_t length);

// True when all `n` values are equal: such an object has no shape and normalises to NaN.
bool isFlat(const double* v, int64_t n);

// How an object's values are z-normalised: `ref` is one of its own values (divided by `scale`),
// `mean` the mean of the residuals from it and `sd` their population standard deviation;
// `scale` is 1 but for values near the ends of the double range. Residuals from a value of the
// object's own are exact where its values lie close together, so the normalised values stay
// accurate to double precision whatever the offset of the data (1e15 + a walk, 1e8 + steps of
// 1e-6). The default is the identity: normalized(v) is v itself, bit for bit.
struct WindowStats {
    double ref = 0, mean = 0, sd = 1, scale = 1;
    double normalized(double v) const { return ((v / scale - ref) - mean) / sd; }
    // normalized(v) for statistics of scale 1, without the division by 1 (the same value).
    double normalizedUnscaled(double v) const { return ((v - ref) - mean) / sd; }
};

// The statistics of `n` values from these values alone: the residuals from the first value,
// their mean, then their squared deviations with the mean corrected by the deviations' own sum;
// false when they form no object (all equal, or a value that is not finite).
bool windowStats(const double* v, int n, WindowStats& s);

// Z-normalises `n` values in place with the statistics of these values alone (windowStats), so
// no value outside them and no cancellation of large sums can affect the result. Values without
// shape (all equal) or with a value that is not finite are no object: they become all NaN and the
// result is false.
bool normalizeInPlace(double* v, int n);

// Writes the z-normalised copy of the `L` values at `d` into `s` (as normalizeInPlace); `d` is
// left unchanged.
void zNormalize(const double* d, int L, double* s);

}  // namespace motif
