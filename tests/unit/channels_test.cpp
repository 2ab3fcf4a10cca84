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
    std::vector<int> planted;  // the channels that share a motif at 40 and 400
    std::vector<int> noise;    // white-noise channels
    int nanChannel;            // a channel with missing values at 100..109 (-1: none)
    int flatChannel;           // a channel flat at 200..279 (-1: none)
    int L;
    int64_t exclusion;
    int64_t values;
    double offset;  // added to every value of channel 0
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
        } else {
            x.push_back(randomWalk(t.values, 100 + c));
        }
    }
    for (int c : t.planted)
        for (int a = 0; a < t.L; ++a)
            x[c][400 + a] = x[c][40 + a] + 0.01 * g(rng);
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
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelsTest,
    ::testing::Values(Case{"TwoPlantedInOne", 2, {1}, {}, -1, -1, 32, 32, 700, 0},
                      Case{"ThreePlantedInTwoNoise", 3, {0, 2}, {1}, -1, -1, 32, 32, 700, 0},
                      Case{"FourWithNaNAndFlat", 4, {1, 2, 3}, {0}, 2, 3, 24, 24, 600, 0},
                      Case{"ShortExclusionOffset", 3, {0, 1, 2}, {}, 1, -1, 16, 5, 500, 1e9},
                      Case{"NaNInPlanted", 2, {0, 1}, {}, 0, -1, 20, 20, 500, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
