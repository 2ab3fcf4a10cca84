// The disk-aware subsequence tool against brute force on generated series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "motif/distance.h"
#include "support.h"

namespace {

using testsupport::Motif;

struct Report {
    Motif motif{};
    bool parsed = false;
};

Report parseMotif(const std::string& out) {
    Report r;
    const auto at = out.find("Motif Distance : ");
    if (at == std::string::npos)
        return r;
    long long a = 0, b = 0;
    r.parsed =
        std::sscanf(out.c_str() + at, "Motif Distance : %lf\nLocation 1 : %lld\nLocation 2 : %lld",
                    &r.motif.distance, &a, &b) == 3;
    r.motif.loc1 = a;
    r.motif.loc2 = b;
    return r;
}

struct SeriesCase {
    const char* name;
    int64_t n;
    int L;
    int64_t cap;
    int64_t flatAt = -1, flatLen = 0;    // constant stretch
    int64_t copyFrom = -1, copyTo = -1;  // exact duplicate window
    int64_t copyTo2 = -1;                // a second copy: three pairs at distance 0
    double offset = -1;                  // white noise around this offset instead of a walk
    int64_t hugeAt = -1;                 // LENGTH values from here scaled near the double range
};

std::vector<double> makeSeries(const SeriesCase& c, uint64_t seed) {
    auto v = testsupport::randomWalk(c.n, seed);
    if (c.offset >= 0) {
        // Differences of a walk are independent standard normal values.
        for (int64_t k = c.n - 1; k > 0; --k)
            v[k] = c.offset + (v[k] - v[k - 1]) * (c.offset > 0 ? 1e-3 : 1);
        v[0] = c.offset;
    }
    if (c.flatAt >= 0)
        for (int64_t k = c.flatAt; k < c.flatAt + c.flatLen; ++k)
            v[k] = v[c.flatAt];
    if (c.hugeAt >= 0)
        for (int64_t k = c.hugeAt; k < c.hugeAt + c.L; ++k)
            v[k] *= 5e307;
    for (int64_t to : {c.copyTo, c.copyTo2})
        if (c.copyFrom >= 0 && to >= 0)
            for (int k = 0; k < c.L; ++k)
                v[to + k] = v[c.copyFrom + k];
    return v;
}

void PrintTo(const SeriesCase& c, std::ostream* os) {
    *os << c.name;
}

class VarosubExact : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(VarosubExact, MatchesBruteForce) {
    const SeriesCase& c = GetParam();
    for (uint64_t seed : {1u, 2u, 3u}) {
        const auto series = makeSeries(c, seed);
        const auto w = testsupport::windows(series, c.L);
        const Motif want = testsupport::bruteForce(w, c.L);
        for (const auto& [threads, search] :
             {std::pair{"1", "--classic"}, std::pair{"4", "--classic"}, std::pair{"1", "--fast"},
              std::pair{"4", "--fast"}, std::pair{"1", "--disk"}, std::pair{"4", "--disk"}}) {
            SCOPED_TRACE("data seed " + std::to_string(seed) + ", threads " + threads + " " +
                         search);
            testsupport::ScratchDir dir;
            testsupport::writeSeries(dir.str("s.txt"), series);
            std::vector<std::string> args{VAROSUB_BIN, "--seed", std::to_string(seed * 7),
                                          "--threads", threads};
            if (std::string(search) == "--fast")
                args.push_back(search);
            // A budget of one byte: the summaries go to scratch, read in chunks of the fewest
            // windows, the early threshold from the fewest first windows.
            if (std::string(search) == "--disk")
                args.insert(args.end(), {"--fast", "--memory", "1"});
            args.insert(args.end(),
                        {"s.txt", std::to_string(c.n), std::to_string(c.L), std::to_string(c.cap)});
            const auto run = testsupport::runProgram(args, dir.str());
            if (want.distance == motif::kSentinel) {
                testsupport::expectNoMotif(run);
                continue;
            }
            ASSERT_EQ(run.status, 0) << run.out;
            if (c.offset >= 0 && std::string(search) == "--fast") {
                EXPECT_NE(run.err.find("by the brute force"), std::string::npos) << run.err;
            }
            const Report got = parseMotif(run.out);
            ASSERT_TRUE(got.parsed) << run.out;
            EXPECT_NEAR(got.motif.distance, want.distance, 1e-6);
            ASSERT_GE(std::llabs(got.motif.loc1 - got.motif.loc2), c.L);
            ASSERT_LT(std::max(got.motif.loc1, got.motif.loc2), static_cast<int64_t>(w.size()));
            EXPECT_NEAR(testsupport::exactDistance(w[got.motif.loc1], w[got.motif.loc2]),
                        want.distance, 1e-6);
            // Exact copies tie at 0: the pair with the smaller locations wins, however found.
            if (want.distance == 0) {
                EXPECT_EQ(std::min(got.motif.loc1, got.motif.loc2), want.loc1);
                EXPECT_EQ(std::max(got.motif.loc1, got.motif.loc2), want.loc2);
            }
        }
    }
}

// n, L, cap give 285 windows for n = 300, L = 16.
INSTANTIATE_TEST_SUITE_P(
    Table, VarosubExact,
    ::testing::Values(SeriesCase{"OnePage", 300, 16, 300}, SeriesCase{"OneFullPage", 300, 16, 285},
                      SeriesCase{"TwoPages", 300, 16, 143}, SeriesCase{"ThreePages", 300, 16, 95},
                      SeriesCase{"FourPages", 300, 16, 72}, SeriesCase{"FivePages", 300, 16, 57},
                      SeriesCase{"SevenPages", 300, 16, 41}, SeriesCase{"EightPages", 300, 16, 36},
                      SeriesCase{"ElevenPages", 300, 16, 26},
                      SeriesCase{"PagesOfOneObject", 60, 8, 1},
                      SeriesCase{"CapacityBelowOverlap", 200, 16, 5},
                      SeriesCase{"CapacityAroundLength", 400, 16, 17},
                      SeriesCase{"ConstantStretch", 300, 16, 57, 100, 61},
                      SeriesCase{"FlatFirstPage", 300, 16, 20, 0, 80},
                      SeriesCase{"ExactDuplicate", 300, 16, 41, -1, 0, 20, 200},
                      SeriesCase{"DuplicateInOnePage", 300, 16, 300, -1, 0, 30, 90},
                      SeriesCase{"FlatAndDuplicate", 300, 16, 26, 150, 40, 10, 250},
                      SeriesCase{"ThreeCopiesTie", 300, 16, 26, -1, 0, 240, 40, 130},
                      // The bounds cannot prune white noise: --fast searches every pair then.
                      SeriesCase{"WhiteNoise", 1000, 64, 150, -1, 0, -1, -1, -1, 0},
                      SeriesCase{"WhiteNoiseOffset", 1000, 64, 150, 200, 80, -1, -1, -1, 1e6},
                      // Windows whose sums overflow are normalised after scaling: pairs with them
                      // are measured directly, and the others must not suffer from them.
                      SeriesCase{"WhiteNoiseHugeStretch", 1000, 64, 150, -1, 0, -1, -1, -1, 0, 500},
                      SeriesCase{"HugeStretch", 300, 16, 57, -1, 0, -1, -1, -1, -1, 120},
                      SeriesCase{"ThreeCopiesInOnePage", 300, 16, 300, -1, 0, 200, 20, 100},
                      SeriesCase{"Larger", 3000, 64, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// The motif never depends on the thread count or the search: the same pair at the same distance
// for 1, 2, 3 and 8 threads and with --fast on 1 and 8, on a walk with a planted near-copy and on
// one with exact ties.
TEST(VarosubThreads, SameMotifForEveryThreadCount) {
    for (const SeriesCase& c : {SeriesCase{"Walk", 4000, 32, 300},
                                SeriesCase{"Ties", 2000, 32, 150, -1, 0, 1500, 100, 700}}) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        testsupport::writeSeries(dir.str("s.txt"), makeSeries(c, 5));
        std::string first;
        for (const char* threads : {"1", "2", "3", "8", "1f", "8f"}) {
            std::vector<std::string> args{VAROSUB_BIN, "--seed", "9", "--threads",
                                          std::string(threads, threads[1] == 'f' ? 1 : 2)};
            if (threads[1] == 'f')
                args.push_back("--fast");
            args.insert(args.end(),
                        {"s.txt", std::to_string(c.n), std::to_string(c.L), std::to_string(c.cap)});
            const auto run = testsupport::runProgram(args, dir.str());
            ASSERT_EQ(run.status, 0) << run.out;
            const Report got = parseMotif(run.out);
            ASSERT_TRUE(got.parsed) << run.out;
            // The printed order of the two locations is the order found; the pair is what counts.
            char motif[96];
            std::snprintf(motif, sizeof motif, "%.6f %lld %lld", got.motif.distance,
                          static_cast<long long>(std::min(got.motif.loc1, got.motif.loc2)),
                          static_cast<long long>(std::max(got.motif.loc1, got.motif.loc2)));
            if (first.empty())
                first = motif;
            EXPECT_EQ(motif, first) << threads << " threads";
        }
    }
}

}  // namespace
