/*
 * Feeds the classic engine pages of normalised objects, cut from a series as overlapping windows
 * or from a table as rows, and keeps the zones of locations that later searches must leave out.
 * Pages are numbered from 1. Loading one takes its object count from skipPage, reads the values,
 * then normalises each row or blanks it if its location is excluded.
 */
#include "motif/sources.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "motif/znorm.h"

namespace motif {
namespace {

// A distance computed from NaN is NaN, which compares less than nothing, so a blanked row cannot
// win. It keeps its place, so the rows after it do not shift.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Normalises rows 0..n-1 of `data` (location of row i: first + i), or fills the rows left out
// with NaN.
void finishRows(double* data, int64_t* ind, int64_t n, int length, int64_t first,
                const Exclusion& exclusion, int threads) {
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1 && n > 1024)
    for (int64_t i = 0; i < n; ++i) {
        double* row = data + i * length;
        // Each iteration touches only its own row and index entry, so the threads need no lock.
        if (exclusion.excluded(first + i))
            std::fill_n(row, length, kNaN);
        else
            normalizeInPlace(row, length);
        // The index is the position within the page, not the location in the input.
        ind[i] = i;
    }
}

}  // namespace

// Excludes every location less than `zone` away. The zones stay sorted, apart and not touching,
// which excluded() relies on: adding 10 with zone 3 gives 8..12, then 13 gives 11..15, and both
// become 8..15.
void Exclusion::add(int64_t location, int64_t zone) {
    zone = std::min<int64_t>(zone, int64_t{1} << 60);  // beyond any location; no overflow
    std::pair<int64_t, int64_t> z{location - (zone - 1), location + (zone - 1)};
    std::vector<std::pair<int64_t, int64_t>> merged;
    bool placed = false;
    for (const auto& cur : zones_) {
        // The + 1 joins zones that merely touch, such as 8..12 and 13..17.
        if (cur.second + 1 < z.first) {
            merged.push_back(cur);
        } else if (z.second + 1 < cur.first) {
            if (!placed)
                merged.push_back(z);
            placed = true;
            merged.push_back(cur);
        } else {
            // The grown zone is not stored yet, as it may reach the next one too.
            z = {std::min(z.first, cur.first), std::max(z.second, cur.second)};
        }
    }
    // Reached when no stored zone lies beyond the new one, so it goes last.
    if (!placed)
        merged.push_back(z);
    zones_ = std::move(merged);
}

bool Exclusion::excluded(int64_t location) const {
    // The first zone that ends at or after the location.
    const auto it = std::lower_bound(
        zones_.begin(), zones_.end(), location,
        [](const std::pair<int64_t, int64_t>& z, int64_t x) { return z.second < x; });
    // With zones 8..15 and 28..32, location 20 finds 28..32, which starts after it, so it is not
    // excluded.
    return it != zones_.end() && it->first <= location;
}

// Neighbouring windows share all but one value, so a page of 1000 windows of length 100 needs a
// buffer of only 1099 values.
SeriesPages::SeriesPages(const ValueFile& values, int length, int64_t capacity,
                         const Exclusion& exclusion, int threads)
    : reader_(values),
      values_(values.count),
      length_(length),
      capacity_(capacity),
      exclusion_(exclusion),
      threads_(threads),
      buf_(capacity + length - 1) {}

// Counts the windows left for the page without reading. 1050 values at length 51 make 1000
// windows; at capacity 300, page 4 has 100 and page 5 has 0.
int64_t SeriesPages::skipPage(int64_t pNo, double*, int64_t*) {
    return std::clamp<int64_t>(values_ - length_ + 1 - (pNo - 1) * capacity_, 0, capacity_);
}

int64_t SeriesPages::loadPage(int64_t pNo, double* data, int64_t* ind) {
    const int64_t first = (pNo - 1) * capacity_;
    const int64_t n = skipPage(pNo, data, ind);
    if (n == 0)
        return 0;
    reader_.seek(first);
    reader_.read(buf_.data(), n + length_ - 1);
    // Each window is copied to a row of its own, because normalising changes it in place and its
    // neighbours need the raw values.
    const int L = length_;
    const double* v = buf_.data();
#pragma omp parallel for num_threads(threads_) schedule(static) if (threads_ > 1 && n > 1024)
    for (int64_t i = 0; i < n; ++i)
        std::memcpy(data + i * L, v + i, sizeof(double) * L);
    finishRows(data, ind, n, L, first, exclusion_, threads_);
    return n;
}

DatabasePages::DatabasePages(const ValueFile& values, int length, int64_t rows, int64_t capacity,
                             const Exclusion& exclusion, int threads)
    : reader_(values),
      length_(length),
      rows_(rows),
      capacity_(capacity),
      exclusion_(exclusion),
      threads_(threads) {}

int64_t DatabasePages::skipPage(int64_t pNo, double*, int64_t*) {
    return std::clamp<int64_t>(rows_ - (pNo - 1) * capacity_, 0, capacity_);
}

// Rows do not overlap, so they are read straight into the page without a buffer.
int64_t DatabasePages::loadPage(int64_t pNo, double* data, int64_t* ind) {
    const int64_t first = (pNo - 1) * capacity_;
    const int64_t n = skipPage(pNo, data, ind);
    if (n == 0)
        return 0;
    reader_.seek(first * length_);
    reader_.read(data, n * length_);
    finishRows(data, ind, n, length_, first, exclusion_, threads_);
    return n;
}

}  // namespace motif
