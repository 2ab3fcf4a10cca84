#pragma once

#include <cstdint>
#include <limits>

namespace motif {

inline constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

// Byte counts of memory estimates: a product or sum past 2^64 - 1 stays at kMaxBytes instead of
// wrapping, so an estimate never looks small because it is huge.
inline uint64_t mulBytes(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? kMaxBytes : r;
}

inline uint64_t addBytes(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? kMaxBytes : r;
}

}  // namespace motif
