#pragma once

#include <chrono>

namespace motif {

// Monotonic wall-clock reading in milliseconds: (later - earlier) / 1000 is seconds.
inline double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace motif
