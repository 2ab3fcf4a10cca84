#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "motif/engine.h"
#include "motif/number_reader.h"

namespace motif {

// Cuts one series file into pages of z-normalised windows, reading it once front to back; the
// last LENGTH - 1 values of a page's stream are carried over to the next page.
class SeriesSource : public PageSource {
  public:
    // Opens the series (kErrFileNotFound if it cannot be opened) and primes the carry-over;
    // `length` is the number of values the series must hold at least (kErrInvalidInput if it ends
    // sooner).
    SeriesSource(const std::string& path, int64_t length, int LENGTH, int64_t maxPageSizeTS);

    int64_t loadPage(int64_t pNo, double* data, int64_t* ind) override;
    // Reads the page's values and carries the overlap over, without forming its windows.
    int64_t skipPage(int64_t pNo, double* data, int64_t* ind) override;

  private:
    // Next value of the series; false at its end. A bad token, or an end before `length_`
    // values, stops the run with code 9.
    bool nextValue(double& d);
    // Reads the next page's values (those carried over first), calling put(i, value) for the
    // i-th, and keeps its last LENGTH - 1 for the page after; returns its number of windows.
    template <class Put>
    int64_t streamPage(Put put);

    std::string source_;  // names the file in messages
    NumberReader reader_;
    int64_t length_;
    int LENGTH_;
    int64_t maxPageSizeTS_;
    int64_t overlap_;
    std::vector<double> buffer_;
};

}  // namespace motif
