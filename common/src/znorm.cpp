#include "motif/znorm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace motif {
namespace {

// Mean and population standard deviation of finite values divided by `scale`; false when they
// overflow or the deviation vanishes (values so small that their squares underflow).
bool moments(const double* v, int n, double scale, double& mean, double& sd) {
    double sum = 0;
    for (int k = 0; k < n; ++k)
        sum += v[k] / scale;
    mean = sum / n;
    double ss = 0;
    for (int k = 0; k < n; ++k) {
        const double d = v[k] / scale - mean;
        ss += d * d;
    }
    sd = std::sqrt(ss / n);
    return std::isfinite(mean) && std::isfinite(sd) && sd > 0;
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
    bool finite = true;
    for (int k = 0; k < n; ++k)
        finite &= std::isfinite(v[k]);
    if (!finite || isFlat(v, n))
        return false;
    s.scale = 1;
    if (moments(v, n, 1, s.mean, s.sd))
        return true;
    // Values near the ends of the double range: the z-normalised shape does not depend on the
    // scale, so bring the largest magnitude to 1 first.
    s.scale = 0;
    for (int k = 0; k < n; ++k)
        s.scale = std::max(s.scale, std::fabs(v[k]));
    return moments(v, n, s.scale, s.mean, s.sd);
}

bool normalizeInPlace(double* v, int n) {
    WindowStats s;
    if (!windowStats(v, n, s)) {
        fillNaN(v, n);
        return false;
    }
    for (int k = 0; k < n; ++k)
        v[k] = s.normalized(v[k]);
    return true;
}

void zNormalize(const double* d, int L, double* s) {
    std::copy(d, d + L, s);
    normalizeInPlace(s, L);
}

}  // namespace motif
