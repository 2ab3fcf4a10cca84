// The diagonal brute force of --fast, each instruction set the processor has, against brute force.
#include "motif/diagonal_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "motif/random_walk.h"
#include "support.h"

namespace {

struct NoiseCase {
    const char* name;
    int64_t n;
    int L;
    std::vector<std::pair<int64_t, int64_t>> copies;  // (from, to): exact copies: ties at 0
    int64_t nanAt = -1;                               // a value that is not finite
    int64_t flatAt = -1;                              // LENGTH equal values
    int64_t hugeAt = -1;                              // LENGTH values scaled by 1e307
    double offset = 0;
};

std::vector<double> makeNoise(const NoiseCase& c) {
    const auto walk = motif::randomWalk(c.n + 1, 3);
    std::vector<double> v(c.n);
    for (int64_t k = 0; k < c.n; ++k)
        v[k] = c.offset + (walk[k + 1] - walk[k]) * (c.offset != 0 ? 1e-3 : 1);
    for (const auto& [from, to] : c.copies)
        for (int k = 0; k < c.L; ++k)
            v[to + k] = v[from + k];
    if (c.nanAt >= 0)
        v[c.nanAt] = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; c.flatAt >= 0 && k < c.L; ++k)
        v[c.flatAt + k] = 2.5;
    for (int k = 0; c.hugeAt >= 0 && k < c.L; ++k)
        v[c.hugeAt + k] *= 1e307;
    return v;
}

TEST(DiagonalSearch, EveryInstructionSetMatchesBruteForce) {
    const std::vector<NoiseCase> cases = {
        {"Noise", 700, 24, {}},
        // Windows shorter than the vector's eight diagonals of a group, and a tail of groups.
        {"ShortWindows", 300, 3, {}},
        {"ThreeCopiesTie", 700, 24, {{40, 400}, {40, 230}}},
        {"NaNAndFlat", 700, 24, {}, 100, 300},
        // A copy scaled near the end of the double range: its pair, the motif, is measured
        // directly.
        {"HugeCopy", 700, 24, {{40, 400}}, -1, -1, 400},
        {"Offset", 700, 24, {}, -1, -1, -1, 1e6},
        // Longer than the steps between exact dot products: the updates' error over a whole run
        // of them, far from zero.
        {"OffsetBeyondExactSteps", 2600, 24, {{100, 2300}}, -1, -1, -1, 1e6},
    };
    for (const motif::Isa isa :
         {motif::Isa::kSse2, motif::Isa::kAvx2, motif::Isa::kAvx512, motif::Isa::kBest}) {
        if (!motif::isaSupported(isa))
            continue;
        for (const NoiseCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", instruction set " +
                         std::to_string(static_cast<int>(isa)));
            const auto v = makeNoise(c);
            const int64_t windows = c.n - c.L + 1;
            std::vector<motif::WindowStats> stats(windows);
            std::vector<char> isObject(windows);
            for (int64_t w = 0; w < windows; ++w)
                isObject[w] = motif::windowStats(v.data() + w, c.L, stats[w]);
            const testsupport::Motif want =
                testsupport::bruteForce(testsupport::windows(v, c.L), c.L);
            for (int threads : {1, 3}) {
                motif::Collector collector;
                motif::FastStats st;
                motif::diagonalSearch(v.data(), windows, c.L, {c.L, 0}, isObject, stats, collector,
                                      threads, st, motif::Team::solo(), isa);
                const motif::Motif got = collector.best();
                EXPECT_NEAR(got.distance, want.distance, 1e-9 * (1 + want.distance));
                EXPECT_EQ(std::min(got.loc1, got.loc2), want.loc1);
                EXPECT_EQ(std::max(got.loc1, got.loc2), want.loc2);
                EXPECT_EQ(st.updates, (windows - c.L) * (windows - c.L + 1) / 2);
            }
        }
    }
}

}  // namespace
