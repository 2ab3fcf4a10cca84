#include "motif/budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "motif/args.h"
#include "motif/bounds.h"
#include "motif/error.h"
#include "motif/memory_model.h"
#include "motif/sizes.h"

namespace motif {
namespace {

constexpr uint64_t kWriterDoubles = kPageWriterBytes / sizeof(double);

}  // namespace

uint64_t defaultBudget() {
    const uint64_t available = availableMemory();
    return available ? std::min(kDefaultBudgetBytes, available / 2) : kDefaultBudgetBytes;
}

uint64_t defaultFastBudget() {
    return std::max<uint64_t>(availableMemory() / 2, 1);
}

uint64_t workingSetBytes(int64_t capacity, int length, int64_t pages, int threads,
                         bool subsequence) {
    const uint64_t cap = static_cast<uint64_t>(capacity);
    const uint64_t L = static_cast<uint64_t>(length);
    const uint64_t d = sizeof(double);
    // Saturating arithmetic: a capacity or page count given far too large for any memory gives
    // kMaxBytes, never a small wrapped figure.
    const auto doubles = [&](uint64_t objects, uint64_t perObject) {
        return mulBytes(mulBytes(objects, perObject), d);
    };
    // Two page buffers: rows, reference distances, sort order and locations of every object.
    uint64_t bytes = doubles(mulBytes(2, cap), L + MAXREF + 2);
    bytes = addBytes(bytes, doubles(cap, 1));  // locations of the page being written
    if (threads > 1)
        bytes = addBytes(bytes, doubles(cap, L + 1));  // the page read ahead: rows, locations
    // Page table: bounds, st, en, checks.
    bytes = addBytes(bytes, doubles(addBytes(static_cast<uint64_t>(pages), 1), 5));
    bytes = addBytes(bytes, doubles(MAXREF, L));  // reference objects
    bytes = addBytes(bytes, doubles(std::max<uint64_t>(L, kWriterDoubles), 1));  // page writer
    if (subsequence)
        bytes = addBytes(bytes, doubles(cap + L, 1));  // the values of one page's windows
    return addBytes(bytes, kSourceFixedBytes);
}

int64_t capacityFor(uint64_t budget, int length, int64_t objects, int threads, bool subsequence) {
    const uint64_t base = workingSetBytes(0, length, 1, threads, subsequence);
    if (budget <= base || objects < 1)
        return 0;
    const uint64_t perObject = workingSetBytes(1, length, 1, threads, subsequence) - base;
    int64_t cap = static_cast<int64_t>(
        std::min<uint64_t>(static_cast<uint64_t>(objects), (budget - base) / perObject));
    while (cap > 0) {
        const int64_t pages = (objects + cap - 1) / cap;
        const uint64_t used = workingSetBytes(cap, length, pages, threads, subsequence);
        if (used <= budget)
            break;
        cap -= std::max<int64_t>(1, static_cast<int64_t>((used - budget) / perObject));
    }
    return std::max<int64_t>(cap, 0);
}

}  // namespace motif
