#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace motif {

// Fills out[0..n) with a random walk of standard normal steps drawn from `gen`: the data of the
// generator, the tests and the benchmarks.
inline void randomWalk(std::mt19937_64& gen, double* out, int64_t n) {
    std::normal_distribution<double> step(0.0, 1.0);
    double x = 0;
    for (int64_t i = 0; i < n; ++i)
        out[i] = x += step(gen);
}

// The walk of `n` values of a generator seeded with `seed`.
inline std::vector<double> randomWalk(int64_t n, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<double> v(n);
    randomWalk(gen, v.data(), n);
    return v;
}

}  // namespace motif
