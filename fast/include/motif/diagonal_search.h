#pragma once

#include <cstdint>
#include <vector>

#include "motif/collector.h"
#include "motif/fast_search.h"
#include "motif/isa.h"
#include "motif/memory_model.h"
#include "motif/pair_rule.h"
#include "motif/team.h"
#include "motif/znorm.h"

namespace motif {

// The instruction set of the diagonal search's kernel (`isa` below): kBest, the widest the
// processor runs, or one named (for the tests and benchmarks; it must be supported). Lanes names
// the same enum.
using Lanes = Isa;

// Offers `collector` the closest admissible pair among the `windows` windows of `length` values
// of x for which isObject holds, exactly, at O(1) a pair: see the .cpp. In a team, each member
// searches its share of the diagonals. Counts go to st.updates and st.dists. `raw`: the
// distances are raw (the statistics the identity), not z-normalised.
void diagonalSearch(const double* x, int64_t windows, int length, const PairRule& pairs,
                    const std::vector<char>& isObject, const std::vector<WindowStats>& stats,
                    Collector& collector, int threads, FastStats& st, Team& team,
                    Isa isa = Isa::kBest, bool raw = false);

// Each window's nearest neighbours on either side: among the windows at least the pair rule's
// separation before it (left) and after it (right), laid out as the profile's arrays.
struct SideArrays {
    double* leftDistance;
    int64_t* leftIndex;
    double* rightDistance;
    int64_t* rightIndex;
};

// The same pairs, every window's `neighbors` nearest admissible neighbours, nearest first:
// distance[i * neighbors + r] and index[i * neighbors + r] (inf and -1 where there are fewer;
// ties to the smaller index). With a split, the windows below it against those at or above it
// alone. `seeded`: the arrays hold a first estimate (exact distances of admissible pairs, each
// window's list sorted without repeats, inf and -1 after them), which only the pairs that beat or
// tie its last entry change. `collector` only carries the cancel flag and the meter. In a team,
// each member's arrays hold its share of the diagonals' best. With `sides` (no split), its
// arrays get each window's left and right lists too, seeded or not as the profile's.
void diagonalProfile(const double* x, int64_t windows, int length, const PairRule& pairs,
                     const std::vector<char>& isObject, const std::vector<WindowStats>& stats,
                     double* distance, int64_t* index, Collector& collector, int threads,
                     FastStats& st, Team& team, Isa isa = Isa::kBest, bool seeded = false,
                     int neighbors = 1, const SideArrays* sides = nullptr, bool raw = false);

}  // namespace motif
