#include "motif/znorm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace motif {
namespace {

// The value v / scale (v itself when not kScaled: the same value, without the division).
template <bool kScaled>
inline double scaled(double v, double scale) {
    return kScaled ? v / scale : v;
}

// The second pass of windowStats over finite values with s.ref and s.scale set and `sum` the sum
// of the residuals v / scale - ref: the squared deviations from their mean, that mean corrected
// by the deviations' own sum (which rounding leaves nonzero); false when they overflow or the
// deviation vanishes (values so small that their squares underflow).
template <bool kScaled>
bool deviations(const double* v, int n, double sum, WindowStats& s) {
    const double mean = sum / n;
    double ds = 0, ss = 0;
    for (int k = 0; k < n; ++k) {
        const double d = (scaled<kScaled>(v[k], s.scale) - s.ref) - mean;
        ds += d;
        ss += d * d;
    }
    const double c = ds / n;
    s.mean = mean + c;
    s.sd = std::sqrt(std::max(0.0, ss - c * ds) / n);
    return std::isfinite(s.mean) && std::isfinite(s.sd) && s.sd > 0;
}

void fillNaN(double* v, int n) {
    std::fill(v, v + n, std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

size_t blockSize(int64_t rows, int64_t length) {
    constexpr int64_t kMaxDoubles = PTRDIFF_MAX / sizeof(double);
    if (rows < 0 || length < 0 || (length != 0 && rows > kMaxDoubles / length))
        throw std::bad_alloc();
    return static_cast<size_t>(rows * length);
}

bool isFlat(const double* v, int64_t n) {
    for (int64_t k = 1; k < n; ++k) {
        if (!(v[k] == v[0]))
            return false;
    }
    return true;
}

bool windowStats(const double* v, int n, WindowStats& s) {
    // One pass for the residuals' sum and flatness: a finite sum means every value is finite.
    s.ref = v[0];
    s.scale = 1;
    double sum = 0;
    bool same = true;
    for (int k = 0; k < n; ++k) {
        sum += v[k] - s.ref;
        same &= v[k] == s.ref;
    }
    if (std::isfinite(sum)) {
        if (same)
            return false;
        if (deviations<false>(v, n, sum, s))
            return true;
    } else {
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(v[k]))
                return false;
        if (same)
            return false;
    }
    // Values near the ends of the double range: the z-normalised shape does not depend on the
    // scale, so bring the largest magnitude to 1 first.
    s.scale = 0;
    for (int k = 0; k < n; ++k)
        s.scale = std::max(s.scale, std::fabs(v[k]));
    s.ref = v[0] / s.scale;
    sum = 0;
    for (int k = 0; k < n; ++k)
        sum += v[k] / s.scale - s.ref;
    return deviations<true>(v, n, sum, s);
}

bool normalizeInPlace(double* v, int n) {
    WindowStats s;
    if (!windowStats(v, n, s)) {
        fillNaN(v, n);
        return false;
    }
    if (s.scale == 1) {
        for (int k = 0; k < n; ++k)
            v[k] = s.normalizedUnscaled(v[k]);
    } else {
        for (int k = 0; k < n; ++k)
            v[k] = s.normalized(v[k]);
    }
    return true;
}

void zNormalize(const double* d, int L, double* s) {
    std::copy(d, d + L, s);
    normalizeInPlace(s, L);
}

}  // namespace motif
