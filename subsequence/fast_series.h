#pragma once

#include <cstdint>
#include <string>

#include "motif/page_store.h"
#include "motif/request.h"
#include "motif/result.h"

namespace motif {

// The fast exact search of the windows of the first `count` values of a series file: one binary
// copy of the values in the scratch directory (mapped), searched as `plan` says (the windows'
// summaries in memory, or in cell files within `budget`). `chunk` windows count as one page
// read.
RunResult runFastSeries(const std::string& path, int64_t count, int length, int64_t chunk,
                        PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                        double startMs, const SearchPlan& plan, uint64_t budget,
                        Team& team = Team::solo());

}  // namespace motif
