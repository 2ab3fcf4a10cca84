#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "motif/fast_search.h"
#include "motif/result.h"

namespace motif {

// The fast exact search of a paged database (the varodb layout): every page file read once, its
// rows and their bound vectors kept in memory, and the grid search of fastSearch. Series are
// numbered over all pages in page order, as varodb numbers them.
RunResult runFastDatabase(const std::string& prefix, int64_t pages, int length, int64_t capacity,
                          int threads, uint64_t seed, RunObserver& observer, double t11,
                          Team& team = Team::solo());

// The same search over z-normalised rows of `length` values with their locations (rows with
// shape and finite values only); `prep` is what reading them cost.
RunResult runFastRows(std::vector<double> rows, std::vector<int64_t> locs, int length, int threads,
                      uint64_t seed, RunObserver& observer, double t11, FastPreparation prep,
                      Team& team = Team::solo());

}  // namespace motif
