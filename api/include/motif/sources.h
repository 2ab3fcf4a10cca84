#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "motif/engine.h"
#include "motif/values.h"

namespace motif {

// The objects a search leaves out: the windows within the exclusion zone of an object of an
// earlier motif, or the series of an earlier motif.
class Exclusion {
  public:
    // Leaves out every location x with |x - location| < zone (zone 1: the location alone).
    void add(int64_t location, int64_t zone);
    bool excluded(int64_t location) const;
    bool empty() const { return zones_.empty(); }

  private:
    std::vector<std::pair<int64_t, int64_t>> zones_;  // disjoint [first, last], sorted
};

// The windows of LENGTH values of a series, page by page: page p holds the windows that start at
// (p - 1) * capacity ..., each z-normalised from its own values; a window left out by the
// exclusion becomes all NaN, which the engine never pairs.
class SeriesPages : public PageSource {
  public:
    SeriesPages(const ValueFile& values, int length, int64_t capacity, const Exclusion& exclusion,
                int threads);
    int64_t loadPage(int64_t pNo, double* data, int64_t* ind) override;
    int64_t skipPage(int64_t pNo, double* data, int64_t* ind) override;

  private:
    ValueReader reader_;
    int64_t values_;
    int length_;
    int64_t capacity_;
    const Exclusion& exclusion_;
    int threads_;
    std::vector<double> buf_;
};

// The series of a database, page by page, each z-normalised; a series left out is all NaN.
class DatabasePages : public PageSource {
  public:
    DatabasePages(const ValueFile& values, int length, int64_t rows, int64_t capacity,
                  const Exclusion& exclusion, int threads);
    int64_t loadPage(int64_t pNo, double* data, int64_t* ind) override;
    int64_t skipPage(int64_t pNo, double* data, int64_t* ind) override;

  private:
    ValueReader reader_;
    int length_;
    int64_t rows_;
    int64_t capacity_;
    const Exclusion& exclusion_;
    int threads_;
};

}  // namespace motif
