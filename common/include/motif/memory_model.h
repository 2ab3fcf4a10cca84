#pragma once

// The memory model of every search: what each holds per object, what the search on disk needs
// whatever its budget, and the default budgets. The planner compares these with a request's
// budget; the searches size their chunks and cells from them. Measured figures say so.
#include <cstdint>

namespace motif {

// The default budget of the motif program and the Python module: this much, or half of the
// available memory when that is less.
inline constexpr uint64_t kDefaultBudgetBytes = uint64_t{1} << 30;
// The fast search in memory at its peak, per object: statistics, bound vector, the grid's copies
// and their order (measured: 227 MiB for the 10^6 windows of 256 of a walk, its 8 MB of values
// included). The values themselves are the data the search is handed.
inline constexpr uint64_t kFastBytesPerObject = 224;

// The diagonal brute force per window, the statistics and the values it is handed included: its
// centred values, the reach of each window's updates and its per-window terms.
inline constexpr uint64_t kDiagonalBytesPerWindow = 98;
// A profile's entry (a neighbour's distance and location), `neighbors` an object and as many
// again on each side.
inline constexpr uint64_t kProfileEntryBytes = 16;

// The search on disk: what its early threshold's search in memory holds per object of the head
// (the objects as produced, their summaries and the grid's copies) ...
inline constexpr uint64_t kDiskHeadBytesPerObject = 320;
// ... what an object of a cell costs the search of its cell in memory (as stored, its summary for
// the grid and the grid's copies) ...
inline constexpr uint64_t kCellObjectBytes = 256;
// ... and what it may hold whatever its budget: the cell table, the head's search and a crowded
// cell with its neighbour in memory (measured: 10 to 30 MiB at budgets of 8 MiB and less, from
// 10^5 to 10^6 windows).
inline constexpr uint64_t kDiskFloorBytes = uint64_t{32} << 20;
// The budget of a search on disk that was given none (tests and benchmarks).
inline constexpr uint64_t kDiskDefaultBudgetBytes = uint64_t{1} << 31;

// The classic engine beside its pages: what its page writer buffers (4 MiB, at least one record)
// and the page source's float32 conversion buffer and the streams' buffers.
inline constexpr uint64_t kPageWriterBytes = uint64_t{4} << 20;
inline constexpr uint64_t kSourceFixedBytes = uint64_t{1} << 20;

}  // namespace motif
