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
    // One pass for the sum and flatness: a finite sum means every value is finite.
    double sum = 0;
    bool same = true;
    for (int k = 0; k < n; ++k) {
        sum += v[k];
        same &= v[k] == v[0];
    }
    s.scale = 1;
    if (std::isfinite(sum)) {
        if (same)
            return false;
        s.mean = sum / n;
        double ss = 0;
        for (int k = 0; k < n; ++k) {
            const double d = v[k] - s.mean;
            ss += d * d;
        }
        s.sd = std::sqrt(ss / n);
        if (std::isfinite(s.sd) && s.sd > 0)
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
    return moments(v, n, s.scale, s.mean, s.sd);
}

bool normalizeInPlace(double* v, int n) {
    WindowStats s;
    if (!windowStats(v, n, s)) {
        fillNaN(v, n);
        return false;
    }
    if (s.scale == 1) {
        for (int k = 0; k < n; ++k)
            v[k] = (v[k] - s.mean) / s.sd;  // what normalized() gives, without the division by 1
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
