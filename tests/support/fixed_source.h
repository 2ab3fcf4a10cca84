#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "motif/engine.h"
#include "motif/znorm.h"
#include "support.h"

namespace testsupport {

// Pages of raw objects of `length` values given by a test, z-normalised on load.
class FixedSource : public motif::PageSource {
  public:
    explicit FixedSource(std::vector<std::vector<std::vector<double>>> pages, int length = 4)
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

// The database tool's engine over `pages` pages of `cap` objects of `length` values, scratch in
// dir/temp, reference seed 11.
inline motif::EngineConfig engineConfig(const ScratchDir& dir, int length, int64_t pages,
                                        int64_t cap, int threads = 1) {
    motif::EngineConfig c;
    c.LENGTH = length;
    c.maxPageSizeTS = cap;
    c.numOfPages = pages;
    c.setting = motif::databaseSetting();
    c.scratchDir = dir.str("temp");
    c.seed = 11;
    c.threads = threads;
    return c;
}

}  // namespace testsupport
