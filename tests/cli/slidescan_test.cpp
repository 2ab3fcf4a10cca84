// End-to-end tests of slidescan: brute-force subsequence motif of one series.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "motif/distance.h"
#include "motif/znorm.h"
#include "support.h"

namespace {

using testsupport::RunResult;
using testsupport::ScratchDir;

// Runs the program with dir as its working directory. Tests can therefore pass bare names such as
// series.txt, and error messages that echo the name can be compared exactly, whatever path the
// scratch directory has.
RunResult runSlidescan(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{SLIDESCAN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, dir.str());
}

// The subsequence motif by its own rule: windows at least length - 1 apart, exact repeats
// (distance 0) excluded, flat windows (NaN) never chosen.
testsupport::Motif slideOracle(const std::vector<double>& series, int length) {
    const auto w = testsupport::windows(series, length);
    // The sentinel stays in place when no pair qualifies, so callers that index with loc1 and loc2
    // should also check the distance: 0 and 0 alone do not mean a pair was found.
    testsupport::Motif best{motif::kSentinel, 0, 0};
    for (size_t i = 0; i < w.size(); ++i) {
        // Starting at i + length - 1 keeps loc1 <= loc2. With length 4, window 0 is first compared
        // with window 3; with length 1, j starts at i itself, where the distance is 0 and is
        // dropped below.
        for (size_t j = i + length - 1; j < w.size(); ++j) {
            const double d = testsupport::exactDistance(w[i], w[j]);
            // A NaN distance passes the first test but fails the second, since comparisons with
            // NaN are false. The strict < keeps the first of equal pairs in (i, j) order, which
            // fixes the locations the program must report on a tie.
            if (d != 0 && d < best.distance)
                best = {d, static_cast<int64_t>(i), static_cast<int64_t>(j)};
        }
    }
    return best;
}

// Passes the exact size of the series as the count, so the program is asked for neither more nor
// fewer numbers than the file holds.
RunResult runOnSeries(const ScratchDir& dir, const std::vector<double>& series, int length) {
    testsupport::writeSeries(dir.str("series.txt"), series);
    return runSlidescan(dir, {"series.txt", std::to_string(series.size()), std::to_string(length)});
}

TEST(SlidescanCli, ReportsMotifOfTinySeries) {
    ScratchDir dir;
    // Eight values give five windows, and only (0,3), (0,4) and (1,4) are far enough apart. Window
    // 3 is 1 7 3 8, read across the line break. Its correlation with 2 9 4 1 is 9 / sqrt(38 *
    // 32.75) = 0.2551, so the distance is sqrt(2 * 4 * (1 - 0.2551)) = 2.4411.
    testsupport::writeText(dir.str("series.txt"), "2 9 4 1\n7 3 8 6\n");
    testsupport::expectBaselineReport(runSlidescan(dir, {"series.txt", "8", "4"}),
                                      "Motif is the pair ( 0 , 3 ) and the distance is 2.441114\n");
}

TEST(SlidescanCli, RejectsBadInvocations) {
    struct Case {
        std::vector<std::string> args;
        std::string file;  // contents of series.txt
        std::string out;
    };
    const std::string badArg = "ERROR : Invalid Argument!!!\n\n";
    // Begins with the quote that closes the one opened in count and length, so count + "0" +
    // atLeastOne forms the complete message for a value of 0.
    const std::string atLeastOne = "' (expected a whole number of at least 1)\n" + badArg;
    const std::string count = "Invalid number of values: '";
    const std::string length = "Invalid subsequence length: '";
    const std::string badInput = "ERROR : Invalid Input File!!!\n\n";
    const std::string argCount = "ERROR : Invalid Number of Arguments!!!\n\n";
    const std::string series = "1 2 3 4 5 6\n";
    // Values are numbered from 1 across line breaks, so the x in "1 2 3\n4 x 6" is value 5.
    // 2147483648 is one more than a 32-bit int holds. The count of 2000000000000000000 would need
    // 1.6e19 bytes as doubles, and the memory error is expected although the file has just six
    // numbers.
    const std::vector<Case> cases = {
        {{}, series, argCount},
        {{"series.txt", "6"}, series, argCount},
        {{"series.txt", "6", "3", "4"}, series, argCount},
        {{"series.txt", "0", "3"}, series, count + "0" + atLeastOne},
        {{"series.txt", "-3", "3"}, series, count + "-3" + atLeastOne},
        {{"series.txt", "abc", "3"}, series, count + "abc" + atLeastOne},
        {{"series.txt", "12x", "3"}, series, count + "12x" + atLeastOne},
        {{"series.txt", "6", "0"}, series, length + "0" + atLeastOne},
        {{"series.txt", "6", "-3"}, series, length + "-3" + atLeastOne},
        {{"series.txt", "6", "abc"}, series, length + "abc" + atLeastOne},
        {{"series.txt", "6", "12x"}, series, length + "12x" + atLeastOne},
        {{"series.txt", "6", "2147483648"}, series, length + "2147483648' (too large)\n" + badArg},
        {{"missing.txt", "6", "3"},
         series,
         "Cannot open input file missing.txt: No such file or directory\nERROR : File not "
         "Found!!!\n\n"},
        {{"series.txt", "6", "3"},
         "1 2 3\n4 x 6\n",
         "Input file series.txt: value 5 is not a number\n" + badInput},
        {{"series.txt", "6", "3"},
         "1 2 3\n4 5\n",
         "Input file series.txt holds only 5 numbers\n" + badInput},
        {{"series.txt", "2000000000000000000", "3"},
         series,
         "ERROR : Memory can't be allocated!!!\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ScratchDir dir;
        testsupport::writeText(dir.str("series.txt"), c.file);
        const RunResult r = runSlidescan(dir, c.args);
        EXPECT_EQ(r.status, 1);
        // Compares the whole output, so a stray line before or after the message fails the case
        // too.
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(SlidescanCli, NoPairEndsWithNoMotifFound) {
    struct Case {
        std::string text, count, length;
    };
    // The last row has an x as its seventh value but asks for only four. Reading on would end in a
    // "not a number" error instead of the expected message.
    const std::vector<Case> cases = {
        {"1 5 2 8\n", "4", "5"},        // shorter than one window
        {"1 5 2 8\n", "4", "4"},        // exactly one window
        {"1 5 2 8 3 9\n", "6", "1"},    // length 1: each window only meets itself
        {"4 4 4 4 4 4 4\n", "7", "3"},  // every window flat
        {"1 5 2 8 3 9 x\n", "4", "5"},  // numbers beyond the series are not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + c.count + " " + c.length);
        ScratchDir dir;
        testsupport::writeText(dir.str("series.txt"), c.text);
        const auto r = runSlidescan(dir, {"series.txt", c.count, c.length});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  "No two windows at least LENGTH - 1 apart both have shape and finite values and "
                  "differ\nERROR : No Motif Found!!!\n\n");
    }
}

TEST(SlidescanCli, FlatWindowsNeverFormTheMotif) {
    ScratchDir dir;
    // Rounding leaves a tiny spread in the sums of windows at these two levels: normalised by
    // their sums alone, flat windows of the two runs would be near-zero and nearly equal. The runs
    // are entered and left in different directions so no window touching them repeats a shape.
    const int length = 6;
    // Braces make this a single element of value 9, while the inserts of 9 further down add nine
    // copies. With windows of 6, each run of nine equal values holds four flat windows, starting
    // at 1 to 4 and at 15 to 18.
    std::vector<double> series{9};
    series.insert(series.end(), 9, 0.1244567);
    series.insert(series.end(), {5, 2, 8, 3, -1});
    series.insert(series.end(), 9, 0.13145670000000001);
    series.insert(series.end(), {-4, 6, 1, 9});
    const auto expected = slideOracle(series, length);
    // Checks the oracle before it is used as the reference: if it had picked a flat window itself,
    // agreement with the program would prove nothing.
    EXPECT_FALSE(motif::isFlat(&series[expected.loc1], length));
    EXPECT_FALSE(motif::isFlat(&series[expected.loc2], length));
    EXPECT_GT(expected.distance, 0.1);
    testsupport::expectBaselineReport(runOnSeries(dir, series, length),
                                      testsupport::baselineMotifLine(expected));
}

TEST(SlidescanCli, ExactRepeatsAreSkipped) {
    ScratchDir dir;
    std::vector<double> series;
    for (int r = 0; r < 5; ++r)
        series.insert(series.end(), {1, 3, 2, 5});
    // Equal to the period of the series, so windows 4, 8, 12 or 16 apart hold the same four
    // values. The best pair left is two steps out of phase, such as windows 0 and 6, at a distance
    // of about 2.14.
    const int length = 4;
    // Windows a period apart are identical: without the rule the motif would be at distance 0.
    ASSERT_EQ(testsupport::bruteForce(testsupport::windows(series, length), length - 1).distance,
              0);
    const auto expected = slideOracle(series, length);
    ASSERT_GT(expected.distance, 0.1);
    testsupport::expectBaselineReport(runOnSeries(dir, series, length),
                                      testsupport::baselineMotifLine(expected));
}

// A random walk with a rescaled, slightly perturbed copy of window `from` written over window `to`.
std::vector<double> plantedWalk(int64_t n, int length, int64_t from, int64_t to, uint64_t seed) {
    std::vector<double> series = testsupport::randomWalk(n, seed);
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    // Z-normalisation removes the factor 0.5 and the offset 3, so just the small noise separates
    // the two windows. Both windows must lie inside the series and should not overlap, or the loop
    // would read values it has already replaced.
    for (int k = 0; k < length; ++k)
        series[to + k] = 0.5 * series[from + k] + 3 + noise(gen);
    return series;
}

TEST(SlidescanCli, UsesTheLastFullWindow) {
    ScratchDir dir;
    const int n = 150, length = 12;
    // The copy starts at 150 - 12 = 138, the last start that leaves room for a full window. A scan
    // that stops one window early would miss it.
    const auto series = plantedWalk(n, length, 30, n - length, 7);
    const auto expected = slideOracle(series, length);
    // Makes sure the planted pair really is the motif; otherwise the program could pass without
    // looking at the last window.
    ASSERT_EQ(expected.loc1, 30);
    ASSERT_EQ(expected.loc2, n - length);
    testsupport::expectBaselineReport(runOnSeries(dir, series, length),
                                      testsupport::baselineMotifLine(expected));
}

TEST(SlidescanCli, MatchesBruteForceOnRandomWalks) {
    struct Case {
        int n, length, from, to;
        uint64_t seed;
    };
    // The third row writes its copy at 20, ahead of its source at 300. Expected locations come
    // from the oracle, smaller one first, and not from these columns.
    const std::vector<Case> cases = {
        {20, 3, 2, 12, 31},
        {300, 16, 40, 200, 32},
        {500, 32, 300, 20, 33},
        {257, 64, 0, 150, 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " length " + std::to_string(c.length));
        ScratchDir dir;
        const auto series = plantedWalk(c.n, c.length, c.from, c.to, c.seed);
        const auto expected = slideOracle(series, c.length);
        const RunResult r = runOnSeries(dir, series, c.length);
        // A failed ASSERT returns from the test body, so the remaining cases are then not run.
        ASSERT_EQ(r.status, 0) << r.out;
        long long loc1 = -1, loc2 = -1;
        double distance = -1;
        ASSERT_EQ(
            std::sscanf(r.out.c_str(), "Motif is the pair ( %lld , %lld ) and the distance is %lf",
                        &loc1, &loc2, &distance),
            3)
            << r.out;
        EXPECT_EQ(loc1, expected.loc1);
        EXPECT_EQ(loc2, expected.loc2);
        // The distance is read back from printed decimals, hence a tolerance, while the locations
        // must match exactly.
        EXPECT_NEAR(distance, expected.distance, 1e-6);
    }
}

}  // namespace
