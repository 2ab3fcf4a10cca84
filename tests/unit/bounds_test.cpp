// The vectorised reference-bound test against its plain version.
#include "motif/bounds.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "motif/distance.h"

namespace {

// The generator's fixed seed repeats the same draws on each run with a given standard library, so
// the printed trial number is enough to find a failing pair of arrays again.
TEST(KernelBounds, VectorisedTestAgreesWithPlainOne) {
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> value(0.0, 4.0);
    std::uniform_int_distribution<int> slot(0, 3 * motif::MAXREF);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int trial = 0; trial < 20000; ++trial) {
        double a[motif::MAXREF], b[motif::MAXREF];
        for (int r = 0; r < motif::MAXREF; ++r) {
            a[r] = value(gen);
            b[r] = a[r] + value(gen) * (gen() % 2 ? 0.1 : -0.1);
        }
        // Now and then a NaN, a bound exactly at the limit, or the sentinel.
        const int s = slot(gen);
        // Slots run from 0 to 3 * MAXREF inclusive, so just under a third of the trials get a NaN
        // in a.
        if (s < motif::MAXREF)
            a[s] = nan;
        const double best = trial % 7 == 0 ? std::fabs(a[1] - b[1]) : value(gen) * 0.3;
        if (trial % 11 == 0)
            b[2] = motif::kSentinel;
        EXPECT_EQ(motif::allBoundsAtMost(a, b, best), motif::allBoundsAtMostPlain(a, b, best))
            << "trial " << trial;
    }
}

TEST(KernelBounds, BoundAtTheLimitPassesAndNaNRejects) {
    double a[motif::MAXREF] = {}, b[motif::MAXREF] = {};
    EXPECT_TRUE(motif::allBoundsAtMost(a, b, 0.5));
    // 0.5 is exact in binary, so the difference equals the limit and tells <= from <. Index 7
    // needs MAXREF to be at least 8.
    b[7] = 0.5;
    EXPECT_TRUE(motif::allBoundsAtMost(a, b, 0.5));
    b[7] = 0.5000001;
    EXPECT_FALSE(motif::allBoundsAtMost(a, b, 0.5));
    // Comparisons with NaN are false, so a test that only looked for differences above the limit
    // would let this one through.
    b[7] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(motif::allBoundsAtMost(a, b, 0.5));
    EXPECT_TRUE(motif::allBoundsAtMost(a, a, 0.0));
}

}  // namespace
