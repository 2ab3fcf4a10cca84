#pragma once

#include <cstdint>
#include <string>

#include "motif/page_store.h"
#include "motif/request.h"
#include "motif/result.h"

namespace motif {

// The fast exact search of a paged database (the varodb layout), every page file read once, as
// `plan` says: in memory, the rows held and their summaries too; on disk, the rows written in
// page order to one binary copy in the scratch directory (mapped, never held whole) and their
// summaries to cell files within `budget`. Series are numbered over all pages in page order, as
// varodb numbers them.
RunResult runFastDatabase(const std::string& prefix, int64_t pages, int length, int64_t capacity,
                          PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                          double startMs, const SearchPlan& plan, uint64_t budget,
                          Team& team = Team::solo());

}  // namespace motif
