#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "motif/engine.h"

namespace motif {

// Name of the database file of page p: the prefix, the page number and ".txt".
std::string pageFileName(const std::string& prefix, int64_t p);

// Reads the database file of page p into rows of `length` values (z-normalised as each series
// completes; a flat series becomes NaN), at most `maxPageSizeTS` series; sets ind[i] = i when
// `ind` is given. Returns the number of complete series. A missing file stops the run with
// kErrFileNotFound, a token that is not a number with code 9. With `warn`, values that form no
// whole series or lie beyond the capacity are counted and named in a warning on standard error.
int64_t pageLoad(const std::string& prefix, int64_t p, int length, int64_t maxPageSizeTS,
                 double* data, int64_t* ind, bool warn);

// pageLoad through a buffer of `bufferRows` rows: `flush(first, rows)` is called whenever the
// buffer is full and at the end, with the number of the first series it holds; without `flush`
// the buffer takes the whole page.
int64_t pageStream(const std::string& prefix, int64_t p, int length, int64_t maxPageSizeTS,
                   double* buffer, int64_t bufferRows,
                   const std::function<void(int64_t first, int64_t rows)>& flush, bool warn);

// The number of complete series of page p, read as pageLoad reads them but kept nowhere.
int64_t pageCount(const std::string& prefix, int64_t p, int length, int64_t maxPageSizeTS);

// The pages of a database stored as one text file per page.
class DatabaseSource : public PageSource {
  public:
    DatabaseSource(std::string prefix, int length, int64_t maxPageSizeTS)
        : prefix_(std::move(prefix)), length_(length), maxPageSizeTS_(maxPageSizeTS) {}

    int64_t loadPage(int64_t pNo, double* data, int64_t* ind) override {
        return pageLoad(prefix_, pNo, length_, maxPageSizeTS_, data, ind, true);
    }
    int64_t skipPage(int64_t pNo, double*, int64_t*) override {
        return pageCount(prefix_, pNo, length_, maxPageSizeTS_);
    }

  private:
    std::string prefix_;
    int length_;
    int64_t maxPageSizeTS_;
};

}  // namespace motif
