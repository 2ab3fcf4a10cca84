/*
 * Runs the distance and z-normalization kernels directly on small arrays. The distance tests fix
 * what a threshold does: above the true distance the result is exact, otherwise it is at least the
 * threshold, even when the sum stops early. The normalization tests pin the population variance
 * and the NaN that marks flat input. The tests share no state but the NaN constant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "motif/distance.h"
#include "motif/znorm.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(KernelDistance, ThresholdDecidesBetweenAbandonAndExact) {
    const double x[] = {0, 0, 0};
    const double y[] = {1, 1, 1};
    struct Case {
        double threshold;
        double expected;
    };
    // Threshold 1 abandons after the first term (which is still added); the others run through.
    const Case cases[] = {{1, 1}, {2, std::sqrt(3.0)}, {motif::kSentinel, std::sqrt(3.0)}};
    for (const Case& c : cases)
        EXPECT_EQ(motif::distance(x, y, 3, c.threshold), c.expected) << "threshold " << c.threshold;
}

TEST(KernelDistance, ReadsNothingWhenEmptyOrThresholdZero) {
    EXPECT_EQ(motif::distance(nullptr, nullptr, 0, motif::kSentinel), 0);
    // A threshold of 0 must return before any element is read: five values are claimed behind null
    // pointers, so one read would crash.
    EXPECT_EQ(motif::distance(nullptr, nullptr, 5, 0), 0);
}

TEST(KernelDistance, AbandonedResultIsAtLeastThresholdAndExactOtherwise) {
    const std::vector<double> x = {0.5, -1.25, 3, 2, -0.75, 1, 0, 4};
    const std::vector<double> y = {1.5, 0.75, -1, 2.5, 0.25, -2, 1, 1};
    double exact2 = 0;
    for (size_t i = 0; i < x.size(); ++i)
        exact2 += (x[i] - y[i]) * (x[i] - y[i]);
    // The squares add up to 41.25, so this is about 6.42. Each square is exact in binary, so the
    // sum has no rounding and the equality below can be strict.
    const double exact = std::sqrt(exact2);
    const int n = static_cast<int>(x.size());
    for (double t : {0.5, 1.0, 2.0, 4.0, 5.0, exact, exact * 1.01, 100.0}) {
        const double d = motif::distance(x.data(), y.data(), n, t);
        if (t > exact)
            EXPECT_EQ(d, exact) << "threshold " << t;
        else
            EXPECT_GE(d, t) << "threshold " << t;
    }
}

TEST(KernelDistance, NaNTermGivesNaN) {
    const double x[] = {0, kNaN, 0, 0};
    const double y[] = {1, 1, 1, 1};
    EXPECT_TRUE(std::isnan(motif::distance(x, y, 4, motif::kSentinel)));
    EXPECT_TRUE(std::isnan(motif::distance(y, x, 4, motif::kSentinel)));
}

TEST(KernelZNormalize, KnownValues) {
    const double d[] = {1, 2, 3};
    double s[3];
    motif::zNormalize(d, 3, s);
    // Mean 2 and population variance 2/3 give (1 - 2) / 0.816497 = -1.224745; dividing by n - 1
    // instead would give -1.
    EXPECT_NEAR(s[0], -1.224745, 1e-6);
    EXPECT_NEAR(s[1], 0, 1e-12);
    EXPECT_NEAR(s[2], 1.224745, 1e-6);
    EXPECT_EQ(d[0], 1);  // the input is left alone
}

TEST(KernelZNormalize, FlatObjectsBecomeNaN) {
    // 0.1 seven times leaves a tiny positive variance in the sums; the flat rule still applies.
    const std::vector<std::vector<double>> flats = {
        {5, 5, 5, 5}, std::vector<double>(7, 0.1), {-3}, std::vector<double>(100, 1e9 + 0.3)};
    for (const auto& d : flats) {
        // Starts at zero so that an output left unwritten fails the NaN check.
        std::vector<double> s(d.size(), 0);
        motif::zNormalize(d.data(), static_cast<int>(d.size()), s.data());
        for (double v : s)
            EXPECT_TRUE(std::isnan(v)) << "flat object of " << d.size() << " values " << d[0];
    }
}

TEST(KernelZNormalize, InvariantToScaleAndOffset) {
    const std::vector<double> x = {0.3, -1.7, 2.2, 5.1, 0, -0.4, 3.3, 1.1, -2.9};
    std::vector<double> y;
    for (double v : x)
        y.push_back(3 * v + 7);
    const int n = static_cast<int>(x.size());
    std::vector<double> sx(n), sy(n);
    motif::zNormalize(x.data(), n, sx.data());
    motif::zNormalize(y.data(), n, sy.data());
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(sx[i], sy[i], 1e-12);
        sum += sx[i];
        sum2 += sx[i] * sx[i];
    }
    EXPECT_NEAR(sum / n, 0, 1e-12);
    // With a mean of 0, the mean square is the variance over n, which has to be 1.
    EXPECT_NEAR(sum2 / n, 1, 1e-12);
}

}  // namespace
