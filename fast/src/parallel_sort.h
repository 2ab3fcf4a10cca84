#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <parallel/algorithm>
#include <utility>
#include <vector>

#include "motif/raw_vector.h"

namespace motif {

// Sorts [first, last) by `less` on `threads` threads (a multiway merge sort); a strict total
// order gives the same result for any thread count.
template <typename It, typename Less>
void parallelSort(It first, It last, Less less, int threads) {
    if (threads <= 1 || last - first < 100000)
        std::sort(first, last, less);
    else
        __gnu_parallel::sort(first, last, less, __gnu_parallel::multiway_mergesort_tag(threads));
}

}  // namespace motif
