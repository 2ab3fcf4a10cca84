/*
 * Turns a text series into consecutive pages of overlapping windows in one forward pass. The
 * constructor fills the carry-over buffer; each page call replays it, reads on through nextValue
 * and refills it. The page number is ignored, so pages must be loaded or skipped in order.
 */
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
    requireOpen(reader_, "series file " + path);
    for (double& v : buffer_)
        nextValue(v);
}

bool SeriesSource::nextValue(double& d) {
    // Exactly the first length_ values are the series; what follows them is never read.
    if (reader_.count() == length_)
        return false;
    if (readNumber(reader_, d, source_))
        return true;
    error(kErrInvalidInput, source_ + " holds " + std::to_string(reader_.count()) +
                                " values, expected " + std::to_string(length_));
}

template <class Put>
int64_t SeriesSource::streamPage(Put put) {
    const int64_t L = LENGTH_;
    const int64_t cap = maxPageSizeTS_;
    const int64_t h = cap;  // first position carried over to the next page
    int64_t i = 0;
    for (; i < L + cap - 1; ++i) {
        double d;
        if (i < overlap_) {
            d = buffer_[i];
        } else if (!nextValue(d)) {
            break;
        }
        // With L = 4 and cap = 3, i runs from 0 to 5 and values 3 to 5 land in slots 0 to 2. If
        // cap is below the overlap, slot i - h has already been read when it is overwritten.
        if (i >= h)
            buffer_[i - h] = d;
        put(i, d);
    }
    return i >= L ? i - L + 1 : 0;
}

int64_t SeriesSource::loadPage(int64_t, double* data, int64_t* ind) {
    const int64_t L = LENGTH_;
    const int64_t cap = maxPageSizeTS_;
    return streamPage([&](int64_t i, double d) {
        if (i < cap)
            ind[i] = i;
        // Value i sits at offset i - j of window j. With L = 4 and cap = 3, value 4 goes to window
        // 2 at offset 2 and window 1 at offset 3.
        for (int64_t j = std::min(i, cap - 1), lo = std::max<int64_t>(0, i - (L - 1)); j >= lo; --j)
            data[j * L + (i - j)] = d;
        // The window ending here is complete: its statistics come from its own values only.
        if (i >= L - 1)
            normalizeInPlace(data + (i - (L - 1)) * L, static_cast<int>(L));
    });
}

int64_t SeriesSource::skipPage(int64_t, double*, int64_t*) {
    return streamPage([](int64_t, double) {});
}

}  // namespace motif
