#include "motif/znorm.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace motif {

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

void normalizeInPlace(double* v, int n, double ex, double ex2, bool flat) {
    if (flat) {
        for (int k = 0; k < n; ++k)
            v[k] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const double mean = ex / n;
    const double std = std::sqrt(ex2 / n - mean * mean);
    for (int k = 0; k < n; ++k)
        v[k] = (v[k] - mean) / std;
}

void zNormalize(const double* d, int L, double* s) {
    double ex = 0, ex2 = 0;
    for (int k = 0; k < L; ++k) {
        ex += d[k];
        ex2 += d[k] * d[k];
        s[k] = d[k];
    }
    normalizeInPlace(s, L, ex, ex2, isFlat(d, L));
}

}  // namespace motif
