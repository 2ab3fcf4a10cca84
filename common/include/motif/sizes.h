#pragma once

#include <cstdint>
#include <limits>
#include <string>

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

// A byte count as people read it: "1 B", "1.00 GiB", "512.00 MiB", ...
std::string formatSize(uint64_t bytes);

}  // namespace motif
