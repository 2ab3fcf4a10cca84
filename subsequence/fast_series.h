#pragma once

#include <cstdint>
#include <string>

#include "motif/page_store.h"
#include "motif/result.h"

namespace motif {

// The fast exact search of the windows of the first `count` values of a series file: one binary
// copy of the values in the scratch directory (mapped), a mean, deviation and bound vector per
// window in memory, and the grid search of fastSearch. `chunk` windows are prepared per step.
RunResult runFastSeries(const std::string& path, int64_t count, int length, int64_t chunk,
                        PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                        double t11);

}  // namespace motif
