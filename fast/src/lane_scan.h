#pragma once

#include <cstdint>

#include "motif/fast_search.h"
#include "motif/isa.h"

namespace motif::lanes {

// Bound vectors laid out for the lane kernels: blocks of `width` objects, each block holding
// its objects' coordinate 0, then their coordinate 1, and so on (kBoundDims rows of `width`).
inline int64_t blockOf(int64_t p, int width) {
    return p / width;
}
inline const float* at(const float* soa, int64_t p, int width) {
    return soa + blockOf(p, width) * width * kBoundDims + p % width;
}

// A run of positions [begin, end) whose objects are tested against one object.
struct Run {
    int64_t begin, end;
};

// Called for each admissible pair whose float bound lies within the squared limit; returns the
// new squared limit.
using Hit = float (*)(void* context, int64_t p, int64_t q);

// What makes a pair admissible: the pair rule over the locations by position.
struct Admit {
    const int64_t* loc;
    PairRule rule;
    bool operator()(int64_t p, int64_t q) const { return rule.admits(loc[p], loc[q]); }
};

// Tests the object at position p against every object of the runs: the squared distance of
// their bound vectors against `limit2`, `width` pairs at a time, and calls `hit` for the
// admissible pairs within it. Returns the pairs compared.
using ScanFn = int64_t (*)(const float* soa, int64_t p, const Run* runs, int64_t count,
                           const Admit& admit, float& limit2, Hit hit, void* context);

// The bit mask of the objects of the block of positions [base, base + width) (base a multiple
// of the width) whose bound vectors lie within `limit2` (squared) of the box [lo, hi] of
// kBoundDims coordinates: never clear for an object within `limit2` of a vector the box holds,
// by scan's arithmetic.
using BoxFn = uint32_t (*)(const float* soa, int64_t base, const float* lo, const float* hi,
                           float limit2);

// A kernel: its width (objects a block), functions and instruction set.
struct Kernel {
    int width;
    ScanFn scan;
    BoxFn box;
    Isa isa;
};
// The kernel built for `isa` (kBest: the widest the processor runs), which must be supported.
const Kernel& kernel(Isa isa);
// The kernel of `width` objects a block if the processor runs it, else the widest it runs.
const Kernel& kernel(int width = 0);

}  // namespace motif::lanes
