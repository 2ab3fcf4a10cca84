#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "motif/fast_disk.h"
#include "motif/fast_search.h"
#include "motif/page_store.h"
#include "motif/result.h"

namespace motif {

// What the search in memory holds per window at its peak: statistics, bound vector, the grid's
// copies and the series value.
inline constexpr uint64_t kFastBytesPerWindow = 200;
// That for the windows of `count` values.
uint64_t fastWindowBytes(int64_t count, int length);
// Whether the summaries of those windows fit `budget`: the fast search keeps them in memory
// then, and writes them to scratch cell files (fastSearchOnDisk) otherwise.
bool windowsFitInMemory(int64_t count, int length, uint64_t budget);

// The fast exact search of the windows of the first `count` values of a series file: one binary
// copy of the values in the scratch directory (mapped), and the grid search of fastSearch. When
// the windows' summaries need more than `budget` bytes (fastWindowBytes), they go to the scratch
// directory in cell order and fastSearchOnDisk searches them; otherwise they stay in memory.
// `chunk` windows count as one page read.
RunResult runFastSeries(const std::string& path, int64_t count, int length, int64_t chunk,
                        PageStore& store, int threads, uint64_t seed, RunObserver& observer,
                        double t11, uint64_t budget, Team& team = Team::solo());

// The same search over `count` values the caller holds at `x`; windows for which `leftOut` (when
// given) is true are no objects. `prep` is what preparing the values cost. In a team, every
// member holds the same values.
RunResult runFastWindows(const double* x, int64_t count, int length, int threads, uint64_t seed,
                         RunObserver& observer, double t11, FastPreparation prep,
                         const std::function<bool(int64_t)>& leftOut, Team& team = Team::solo());

// runFastWindows with the windows' summaries on disk: written to the cell files of `plan`,
// within its budget. `release` (when given) lets go of the pages of `x` that the distances
// brought into memory.
RunResult runFastWindowsOnDisk(const double* x, int64_t count, int length, int threads,
                               uint64_t seed, RunObserver& observer, double t11,
                               FastPreparation prep, const std::function<bool(int64_t)>& leftOut,
                               DiskPlan plan, std::function<void()> release,
                               Team& team = Team::solo());

}  // namespace motif
