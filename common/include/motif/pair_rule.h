#pragma once

#include <cstdint>

namespace motif {

// Which pairs of objects are admissible: the one rule that the object sets, the searches in
// memory and on disk, the kernels, the profile, discords, motif sets and top-k all read. Objects
// at locations a and b pair when they lie at least `separation` apart (windows of a series: the
// exclusion zone E, LENGTH by default; rows: 1, any two distinct rows) and, in a join (`split`
// positive), when one lies below `split` and the other at or above it.
struct PairRule {
    int64_t separation = 1;
    int64_t split = 0;

    bool join() const { return split > 0; }
    bool admits(int64_t a, int64_t b) const {
        return (a > b ? a - b : b - a) >= separation && (split <= 0 || (a < split) != (b < split));
    }
};

}  // namespace motif
