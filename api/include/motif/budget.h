#pragma once

#include <cstdint>
#include <string>

#include "motif/args.h"
#include "motif/sizes.h"

namespace motif {

// The default budget: 1 GiB, or half of MemAvailable in /proc/meminfo when that is less.
uint64_t defaultBudget();
// The drivers' default budget of --fast: half of MemAvailable (1 byte when it cannot be read).
uint64_t defaultFastBudget();

// What one search holds in memory for pages of `capacity` objects of `length` values, `pages`
// pages and `threads` threads: the engine's page buffers, page table and references (as the
// engine allocates them), its page writer's buffer, and the page source's own buffers.
uint64_t workingSetBytes(int64_t capacity, int length, int64_t pages, int threads,
                         bool subsequence);

// The largest capacity, at most `objects`, whose working set fits in `budget`; 0 when not even
// a capacity of 1 fits.
int64_t capacityFor(uint64_t budget, int length, int64_t objects, int threads, bool subsequence);

}  // namespace motif
