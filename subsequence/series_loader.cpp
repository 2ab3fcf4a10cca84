#include "series_loader.h"

#include <algorithm>

#include "motif/error.h"
#include "motif/znorm.h"

namespace motif {

SeriesSource::SeriesSource(const std::string& path, int64_t length, int LENGTH,
                           int64_t maxPageSizeTS)
    : source_("Series file " + path),
      reader_(path),
      length_(length),
      LENGTH_(LENGTH),
      maxPageSizeTS_(maxPageSizeTS),
      overlap_(LENGTH - 1),
      buffer_(overlap_) {
    if (!reader_.ok())
        error(kErrFileNotFound, "Cannot open series file " + path);
    for (double& v : buffer_)
        nextValue(v);
}

bool SeriesSource::nextValue(double& d) {
    if (readNumber(reader_, d, source_))
        return true;
    if (reader_.count() < length_)
        error(kErrInvalidInput, source_ + " holds " + std::to_string(reader_.count()) +
                                    " values, expected " + std::to_string(length_));
    return false;
}

int64_t SeriesSource::loadPage(int64_t, double* data, int64_t* ind) {
    const int64_t L = LENGTH_;
    const int64_t cap = maxPageSizeTS_;
    const int64_t h = cap;  // first position carried over to the next page
    double ex = 0, ex2 = 0, prev = 0;
    // Positions within the current window equal to their predecessor: L - 1 of them means the
    // window is flat, which running sums cannot tell reliably.
    int64_t equalRun = 0;
    int64_t i = 0;
    for (; i < L + cap - 1; ++i) {
        double d;
        if (i < overlap_) {
            d = buffer_[i];
        } else if (!nextValue(d)) {
            break;
        }
        if (i >= h)
            buffer_[i - h] = d;
        if (i < cap)
            ind[i] = i;
        ex += d;
        ex2 += d * d;
        if (i > 0 && d == prev)
            ++equalRun;
        prev = d;
        for (int64_t j = std::min(i, cap - 1), lo = std::max<int64_t>(0, i - (L - 1)); j >= lo; --j)
            data[j * L + (i - j)] = d;
        if (i >= L - 1) {
            const int64_t w = i - (L - 1);
            double* row = data + w * L;
            const double first = row[0];
            const bool leavingEqual = L > 1 && row[1] == row[0];
            normalizeInPlace(row, static_cast<int>(L), ex, ex2, equalRun == L - 1);
            ex -= first;
            ex2 -= first * first;
            if (leavingEqual)
                --equalRun;
        }
    }
    return i >= L ? i - L + 1 : 0;
}

}  // namespace motif
