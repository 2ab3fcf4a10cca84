#pragma once

#include <cstdint>
#include <vector>

#include "motif/collector.h"
#include "motif/fast_search.h"
#include "motif/team.h"
#include "motif/znorm.h"

namespace motif {

// The instruction set of the diagonal search's kernel: AVX2 when the processor has it, else SSE2,
// or one named (for the tests and benchmarks; it must be supported).
enum class Lanes { kBest, kAvx2, kPlain };
bool lanesSupported(Lanes lanes);

// What the diagonal search holds per window while it runs, the statistics and the values it is
// handed included: its centred values, the reach of each window's updates and its per-window
// terms.
inline constexpr uint64_t kDiagonalBytesPerWindow = 98;

// Offers `collector` the closest pair of windows of `length` values at least `length` apart among
// the `windows` windows of x for which isObject holds, exactly, at O(1) a pair: see the .cpp. In
// a team, each member searches its share of the diagonals. Counts go to st.updates and st.dists.
void diagonalSearch(const double* x, int64_t windows, int length, const std::vector<char>& isObject,
                    const std::vector<WindowStats>& stats, Collector& collector, int threads,
                    FastStats& st, Team& team, Lanes lanes = Lanes::kBest);

}  // namespace motif
