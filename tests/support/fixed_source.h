#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "motif/engine.h"
#include "motif/znorm.h"

namespace testsupport {

// Pages of raw objects of `length` values given by a test, z-normalised on load.
class FixedSource : public motif::PageSource {
  public:
    FixedSource(std::vector<std::vector<std::vector<double>>> pages, int length)
        : pages_(std::move(pages)), length_(length) {}
    int64_t loadPage(int64_t pNo, double* data, int64_t* ind) override {
        const auto& page = pages_[pNo - 1];
        for (size_t i = 0; i < page.size(); ++i) {
            motif::zNormalize(page[i].data(), length_, data + i * length_);
            ind[i] = static_cast<int64_t>(i);
        }
        return static_cast<int64_t>(page.size());
    }

  private:
    std::vector<std::vector<std::vector<double>>> pages_;
    int length_;
};

}  // namespace testsupport
