#pragma once

#include <cstdint>

#include "motif/collector.h"
#include "motif/fast_search.h"

namespace motif {

// What one grid search did.
struct GridCounts {
    int64_t tests = 0;  // pairs whose bound vectors were compared
    int64_t dists = 0;  // exact distances
    double build = 0;   // seconds building the cell index
    double scan = 0;    // seconds scanning its pairs
};

// One grid search: objects [0, home) are its own, the others guests, paired with its own only.
struct GridPass {
    double width;            // cell width, no narrower than the threshold plus the rounding margin
    int64_t home;            // the number of own objects
    bool neighbours = true;  // pairs of neighbouring cells too (else pairs that share a cell)
    bool ownPairs = true;    // pairs of two own objects too (else own-guest pairs only)
    int dims = 0;            // bound coordinates of the grid (0: chosen from the objects' density)
    int fine = 1;            // cells width / fine wide, neighbours up to fine cells apart
    const char* stage = nullptr;  // counts its slices of cells on the collector's meter as this
};

// Offers `collector` every pair of the pass within the threshold: on a grid of cells `width`
// wide, a pair within it lies in the same or a neighbouring cell, and its full bound vector
// decides whether it is measured. Same-cell pairs alone are a cheap way to lower the threshold
// before a full search. In a team, the members share the cells out and end with the team's best.
void gridSearch(const FastObjects& o, const GridPass& pass, double margin, Collector& collector,
                int threads, Team& team, GridCounts& counts);

}  // namespace motif
