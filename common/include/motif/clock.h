#pragma once

#include <chrono>
#include <cstdint>

namespace motif {

// Monotonic wall-clock reading in milliseconds: (later - earlier) / 1000 is seconds.
inline double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The seed of a run not given one: the clock, in its finest unit.
inline uint64_t clockSeed() {
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace motif
