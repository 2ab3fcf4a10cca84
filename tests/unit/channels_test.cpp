// The k-channel motifs against a brute force over every pair of windows (the brute force serves
// the program's tests too).
#include "motif/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support.h"

namespace channelstest {

using testsupport::exactDistance;
using testsupport::normalized;

// The k-channel motif of every k by brute force: each pair's per-channel distances from windows
// z-normalised independently of the search, sorted (ties to the lower channel), their running
// means compared (ties to the smaller i, then j).
std::vector<motif::ChannelMotif> bruteForce(const std::vector<std::vector<double>>& x, int L,
                                            int64_t E) {
    const int d = static_cast<int>(x.size());
    const int64_t n = static_cast<int64_t>(x[0].size()) - L + 1;
    std::vector<std::vector<std::vector<double>>> z(d);
    for (int c = 0; c < d; ++c)
        for (int64_t p = 0; p < n; ++p)
            z[c].push_back(normalized(x[c].data() + p, L));
    std::vector<motif::ChannelMotif> best(d);
    for (int k = 0; k < d; ++k)
        best[k] = {k + 1, std::numeric_limits<double>::infinity(), -1, -1, {}};
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + E; j < n; ++j) {
            std::vector<std::pair<double, int>> dist;
            for (int c = 0; c < d; ++c)
                if (!std::isnan(z[c][i][0]) && !std::isnan(z[c][j][0]))
                    dist.push_back({exactDistance(z[c][i], z[c][j]), c});
            std::sort(dist.begin(), dist.end());
            double sum = 0;
            for (size_t k = 1; k <= dist.size(); ++k) {
                sum += dist[k - 1].first;
                const double mean = sum / k;
                motif::ChannelMotif& b = best[k - 1];
                // Means within rounding of each other count as ties here.
                if (mean < b.distance * (1 - 1e-12) ||
                    (mean <= b.distance * (1 + 1e-12) && (i < b.i || (i == b.i && j < b.j)))) {
                    b.distance = mean;
                    b.i = i;
                    b.j = j;
                    b.channels.clear();
                    for (size_t a = 0; a < k; ++a)
                        b.channels.push_back(dist[a].second);
                    std::sort(b.channels.begin(), b.channels.end());
                }
            }
        }
    while (!best.empty() && best.back().i < 0)
        best.pop_back();
    return best;
}

}  // namespace channelstest

namespace {

using channelstest::bruteForce;
using testsupport::randomWalk;

struct Case {
    const char* name;
    int channels;
    std::vector<int> planted = {};  // the channels that share a motif at `from` and `to`
    std::vector<int> noise = {};    // white-noise channels
    int nanChannel = -1;            // a channel with missing values at 100..109 (-1: none)
    int flatChannel = -1;           // a channel flat at 200..279 (-1: none)
    int L;
    int64_t exclusion;
    int64_t values;
    double offset = 0;  // added to every value of channel 0
    int64_t from = 40, to = 400;
    bool exact = false;      // the motif copied exactly, to `to` and to 2 * to: three pairs tie
    int copyOf1 = -1;        // a channel made an exact copy of channel 1 (ties of channels)
    double maxTested = 0;    // when positive: at most this share of the admissible pairs tested
    double maxMeasured = 0;  // when positive: at most this share of them measured
    int echo = 0;  // when positive: noise that repeats itself, fading, after this many values
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ChannelsTest : public ::testing::TestWithParam<Case> {};

std::vector<std::vector<double>> makeChannels(const Case& t) {
    std::vector<std::vector<double>> x;
    std::mt19937_64 rng(17);
    std::normal_distribution<double> g;
    for (int c = 0; c < t.channels; ++c) {
        if (std::count(t.noise.begin(), t.noise.end(), c)) {
            std::vector<double> v(t.values);
            for (double& a : v)
                a = g(rng);
            x.push_back(v);
        } else if (t.echo > 0) {
            std::vector<double> v(t.values);
            for (int64_t a = 0; a < t.values; ++a)
                v[a] = (a >= t.echo ? 0.97 * v[a - t.echo] : 0.0) + 0.2 * g(rng);
            x.push_back(v);
        } else {
            x.push_back(randomWalk(t.values, 100 + c));
        }
    }
    for (int c : t.planted)
        for (int a = 0; a < t.L; ++a) {
            x[c][t.to + a] = x[c][t.from + a] + (t.exact ? 0.0 : 0.01 * g(rng));
            if (t.exact)
                x[c][2 * t.to + a] = x[c][t.from + a];
        }
    if (t.copyOf1 >= 0)
        x[t.copyOf1] = x[1];
    if (t.nanChannel >= 0)
        for (int a = 100; a < 110; ++a)
            x[t.nanChannel][a] = std::numeric_limits<double>::quiet_NaN();
    if (t.flatChannel >= 0)
        for (int a = 200; a < 280; ++a)
            x[t.flatChannel][a] = 3.5;
    for (double& a : x[0])
        a += t.offset;
    return x;
}

TEST_P(ChannelsTest, MatchesBruteForceForEveryK) {
    const Case& t = GetParam();
    const std::vector<std::vector<double>> x = makeChannels(t);
    std::vector<const double*> p;
    for (const auto& c : x)
        p.push_back(c.data());
    const std::vector<motif::ChannelMotif> want = bruteForce(x, t.L, t.exclusion);
    for (int threads : {1, 5}) {
        const motif::ChannelSearch got =
            motif::channelMotifs(p, t.values, t.L, t.exclusion, threads);
        ASSERT_EQ(got.motifs.size(), want.size()) << "threads " << threads;
        for (size_t k = 0; k < want.size(); ++k) {
            const motif::ChannelMotif& g = got.motifs[k];
            const motif::ChannelMotif& w = want[k];
            EXPECT_EQ(g.k, w.k);
            EXPECT_NEAR(g.distance, w.distance, 1e-9 * std::max(1.0, w.distance)) << "k " << w.k;
            EXPECT_EQ(g.i, w.i) << "k " << w.k << ", threads " << threads;
            EXPECT_EQ(g.j, w.j) << "k " << w.k << ", threads " << threads;
            EXPECT_EQ(g.channels, w.channels) << "k " << w.k;
        }
        // Boxes of windows and thresholds from the channels' own motifs spare most pairs a test
        // of their own where the data are smooth.
        const int64_t windows = t.values - t.L + 1;
        const int64_t rows = std::max<int64_t>(0, windows - t.exclusion);
        const double admissible = 0.5 * static_cast<double>(rows) * static_cast<double>(rows + 1);
        if (t.maxTested > 0) {
            EXPECT_LE(got.pairs, t.maxTested * admissible) << "threads " << threads;
        }
        if (t.maxMeasured > 0) {
            EXPECT_LE(got.candidates, t.maxMeasured * admissible) << "threads " << threads;
        }
        EXPECT_LE(got.pairs, admissible);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelsTest,
    ::testing::Values(
        Case{"TwoPlantedInOne", 2, {1}, {}, -1, -1, 32, 32, 700, 0},
        Case{"ThreePlantedInTwoNoise", 3, {0, 2}, {1}, -1, -1, 32, 32, 700, 0},
        Case{"FourWithNaNAndFlat", 4, {1, 2, 3}, {0}, 2, 3, 24, 24, 600, 0},
        Case{"ShortExclusionOffset", 3, {0, 1, 2}, {}, 1, -1, 16, 5, 500, 1e9},
        Case{"NaNInPlanted", 2, {0, 1}, {}, 0, -1, 20, 20, 500, 0},
        // Smooth walks: boxes of windows rule out most pairs untested.
        Case{.name = "SmoothWalks",
             .channels = 3,
             .planted = {0, 1, 2},
             .L = 128,
             .exclusion = 128,
             .values = 2500,
             .maxTested = 0.05},
        // Walks of no planted motif: the motifs' bounds lie near the limits.
        Case{.name = "WalksOfNoMotif", .channels = 3, .L = 128, .exclusion = 128, .values = 2500},
        // An echo after the exclusion zone: the motifs lie at the first windows a row pairs with.
        Case{.name = "EchoAtTheExclusion",
             .channels = 3,
             .L = 32,
             .exclusion = 40,
             .values = 900,
             .echo = 40},
        // White noise: the boxes rule out next to nothing, the pairs' own tests do.
        Case{"WhiteNoise", 3, {0, 1}, {0, 1, 2}, -1, -1, 32, 32, 1200, 0},
        Case{.name = "ExactTiesOfPairsAndChannels",
             .channels = 3,
             .planted = {0, 1, 2},
             .L = 32,
             .exclusion = 32,
             .values = 1000,
             .exact = true,
             .copyOf1 = 2},
        // A late motif of every channel: found first by the channels' own searches,
        // it leaves few pairs to measure.
        Case{.name = "SeededLateMotif",
             .channels = 3,
             .planted = {0, 1, 2},
             .L = 48,
             .exclusion = 48,
             .values = 3000,
             .from = 2100,
             .to = 2600,
             .maxMeasured = 0.002}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
