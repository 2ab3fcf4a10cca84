// End-to-end tests of flatscan: in-memory brute-force motif of a database of series.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using testsupport::RunResult;
using testsupport::ScratchDir;

// Runs flatscan as a separate process on small text databases and checks its exit status and exact
// output. The expected motif comes from a value worked out by hand, from the shared brute force
// over the rows that objects() builds, or from the one pair the data allows. runFlatscan waits for
// the program to end, so the interrupt test starts its process itself, sends it a signal while it
// searches and reads the report from a file.
RunResult runFlatscan(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{FLATSCAN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, dir.str());
}

// Database rows as z-normalised objects, the way the program sees them.
std::vector<std::vector<double>> objects(const std::vector<double>& values, int length) {
    std::vector<std::vector<double>> rows;
    // A tail shorter than a row is dropped: 10 values of length 4 give rows at 0 and 4. The length
    // must be above 0, or s would never advance.
    for (size_t s = 0; s + length <= values.size(); s += length)
        rows.push_back(testsupport::normalized(&values[s], length));
    return rows;
}

// Normalised, row 1 is -1 -1 1 1 and row 2 is -1.732 0.577 0.577 0.577, and their squared
// differences sum to 3.3812, whose root is 1.838803. Row 0 is farther from both, at 2.828 and
// 3.552. In the second layout the fourth value of row 0 stands on the next line, so rows are
// counted by values and not by lines.
TEST(FlatscanCli, ReportsClosestPairOfTinyDatabase) {
    // Row 0 alternates; rows 1 and 2 are both rising steps and form the motif. The second layout
    // mixes every kind of white space and ends with numbers (and a non-number) beyond the rows.
    for (const std::string text :
         {"1 0 1 0\n0 0 1 1\n0 1 1 1\n", "1\t0  1\r\n0 0 0\v1 1\f0 1 1 1\n9 9 x\n"}) {
        SCOPED_TRACE(text);
        ScratchDir dir;
        testsupport::writeText(dir.str("db.txt"), text);
        testsupport::expectBaselineReport(
            runFlatscan(dir, {"db.txt", "3", "4"}),
            "Motif is the pair ( 1 , 2 ) and the distance is 1.838803\n");
    }
}

// With the wrong number of arguments the output is just the argument count, the program's own name
// included, so no arguments give 1 and two give 3.
TEST(FlatscanCli, RejectsBadInvocations) {
    struct Case {
        std::vector<std::string> args;
        std::string file;  // contents of db.txt
        std::string out;
    };
    const std::string badArg = "ERROR : Invalid Argument!!!\n\n";
    // Starts with the quote that closes the rejected text; count and length below end with the one
    // that opens it.
    const std::string atLeastOne = "' (expected a whole number of at least 1)\n" + badArg;
    const std::string count = "Invalid number of time series: '";
    const std::string length = "Invalid time series length: '";
    const std::string badInput = "ERROR : Invalid Input File!!!\n\n";
    const std::string noMemory = "ERROR : Memory can't be allocated!!!\n\n";
    const std::string db = "1 2 3\n4 5 6\n";
    // The bad value is numbered from 1 across rows, so the x in the second row is value 5. The
    // last two counts are valid as arguments but not as sizes: 2000000000000000000 doubles need
    // 1.6e19 bytes, and 5000000000000000000 rows of 4 are 2e19 values, more than 64 bits can
    // count, so a wrapped product must not pass for a small one.
    const std::vector<Case> cases = {
        {{}, db, "1"},
        {{"db.txt", "2"}, db, "3"},
        {{"db.txt", "2", "3", "4"}, db, "5"},
        {{"db.txt", "0", "3"}, db, count + "0" + atLeastOne},
        {{"db.txt", "-3", "3"}, db, count + "-3" + atLeastOne},
        {{"db.txt", "abc", "3"}, db, count + "abc" + atLeastOne},
        {{"db.txt", "12x", "3"}, db, count + "12x" + atLeastOne},
        {{"db.txt", "2", "0"}, db, length + "0" + atLeastOne},
        {{"db.txt", "2", "-3"}, db, length + "-3" + atLeastOne},
        {{"db.txt", "2", "abc"}, db, length + "abc" + atLeastOne},
        {{"db.txt", "2", "12x"}, db, length + "12x" + atLeastOne},
        {{"db.txt", "2", "2147483648"}, db, length + "2147483648' (too large)\n" + badArg},
        {{"missing.txt", "2", "3"},
         db,
         "Cannot open input file missing.txt: No such file or directory\nERROR : File not "
         "Found!!!\n\n"},
        {{"db.txt", "2", "3"},
         "1 2 3\n4 x 6\n",
         "Input file db.txt: value 5 is not a number\n" + badInput},
        {{"db.txt", "2", "3"},
         "1 2 3\n4 5\n",
         "Input file db.txt holds only 5 numbers\n" + badInput},
        {{"db.txt", "2000000000000000000", "1"}, db, noMemory},
        {{"db.txt", "5000000000000000000", "4"}, db, noMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ScratchDir dir;
        testsupport::writeText(dir.str("db.txt"), c.file);
        const RunResult r = runFlatscan(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// In the second case rows 0 and 2 are equal, so a search that let flat series pair would report
// them as a motif. The run ends with status 1, as for an error.
TEST(FlatscanCli, NoPairEndsWithNoMotifFound) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 2 3\n", "1"},                // a single series
        {"4 4 4\n7 7 7\n4 4 4\n", "3"},  // only flat series
        {"4 4 4\n1 2 3\n", "2"},         // one shaped series beside a flat one
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        ScratchDir dir;
        testsupport::writeText(dir.str("db.txt"), text);
        const auto r = runFlatscan(dir, {"db.txt", count, "3"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  "No two series both have shape and finite values\nERROR : No Motif Found!!!\n\n");
    }
}

TEST(FlatscanCli, FlatSeriesNeverFormTheMotif) {
    ScratchDir dir;
    // Rounding leaves a tiny spread in the sums of this flat row: normalised by its sums alone it
    // would be a near-zero row, and the two copies would be the motif at distance about 0.
    const double level = 0.1244567;
    std::vector<double> values(6, level);
    values.insert(values.end(), {1, 2, 3, 5, 4, 2});
    values.insert(values.end(), 6, level);
    values.insert(values.end(), {2, 3, 5, 4, 1, 1});
    values.insert(values.end(), 6, 7.0);
    testsupport::writeSeries(dir.str("db.txt"), values);
    // Rows 0, 2 and 4 are flat, which leaves rows 1 and 3 as the only pair that can be reported.
    const auto rows = objects(values, 6);
    testsupport::expectBaselineReport(
        runFlatscan(dir, {"db.txt", "5", "6"}),
        testsupport::baselineMotifLine({testsupport::exactDistance(rows[1], rows[3]), 1, 3}));
}

TEST(FlatscanCli, ScaledAndShiftedCopyIsAtDistanceZero) {
    ScratchDir dir;
    const std::vector<double> x = {1, 4, 2, 8, 5, 7};
    std::vector<double> values = {3, 1, 4, 1, 5, 9};
    values.insert(values.end(), x.begin(), x.end());
    values.insert(values.end(), {2, 7, 1, 8, 2, 8});
    // Turns 1 4 2 8 5 7 into 10 19 13 31 22 28. Normalising removes the shift and any positive
    // scale, so rows 1 and 3 become the same series.
    for (double v : x)
        values.push_back(3 * v + 7);
    testsupport::writeSeries(dir.str("db.txt"), values);
    testsupport::expectBaselineReport(runFlatscan(dir, {"db.txt", "4", "6"}),
                                      "Motif is the pair ( 1 , 3 ) and the distance is 0.000000\n");
}

TEST(FlatscanCli, MatchesBruteForceOnRandomWalks) {
    struct Case {
        int count, length, planted, copyOf;
        uint64_t seed;
    };
    // Covers the smallest database of two rows, a copy that stands before its source (row 7 from
    // row 120) and a pair made of the first and last rows.
    const std::vector<Case> cases = {
        {2, 8, 1, 0, 11},
        {40, 16, 33, 5, 12},
        {150, 32, 7, 120, 13},
        {300, 5, 299, 0, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " length " + std::to_string(c.length));
        std::vector<double> values = testsupport::randomWalk(int64_t{c.count} * c.length, c.seed);
        // Plant a rescaled, slightly perturbed copy of one series over another.
        std::mt19937_64 gen(c.seed);
        // The factor 2.5 and the shift of -4 vanish when the rows are normalised, and the noise is
        // left, about 0.01 / 2.5 = 0.004 in the units of the source row.
        std::normal_distribution<double> noise(0.0, 0.01);
        for (int k = 0; k < c.length; ++k)
            values[c.planted * c.length + k] =
                2.5 * values[c.copyOf * c.length + k] - 4 + noise(gen);
        ScratchDir dir;
        testsupport::writeSeries(dir.str("db.txt"), values);

        // The planted pair is not assumed to win: among 300 rows of only 5 values a chance pair
        // may be closer, so the brute force decides.
        const auto expected = testsupport::bruteForce(objects(values, c.length), 1);
        const RunResult r =
            runFlatscan(dir, {"db.txt", std::to_string(c.count), std::to_string(c.length)});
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
        // The report has six decimals, so rounding alone can move the distance by up to 5e-7.
        EXPECT_NEAR(distance, expected.distance, 1e-6);
    }
}

TEST(FlatscanCli, InterruptReportsBestPairSoFar) {
    // Gives 25000 * 24999 / 2 = 312487500 pairs, enough to keep the search busy when the signal
    // comes. A faster search would need more rows here, or it would end before the interrupt.
    const int count = 25000, length = 64;
    const std::vector<double> values = testsupport::randomWalk(int64_t{count} * length, 21);
    ScratchDir dir;
    testsupport::writeSeries(dir.str("db.txt"), values);

    const std::string outPath = dir.str("out.txt");
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nullFd = open("/dev/null", O_WRONLY);
    ASSERT_GE(outFd, 0);
    const pid_t pid = testsupport::startProgram(
        {FLATSCAN_BIN, "db.txt", std::to_string(count), std::to_string(length)}, dir.str(), outFd,
        nullFd);
    // The child has its own copies of both descriptors, so the parent can close these as soon as
    // it has started.
    close(outFd);
    close(nullFd);
    ASSERT_GT(pid, 0);
    // Reading takes a small part of a second; the search takes several seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    EXPECT_EQ(testsupport::waitProgram(pid), 1);

    const std::string out = testsupport::readText(outPath);
    // A finished search words its report differently, "Motif is the pair ...", so this match also
    // shows that the signal arrived in time.
    ASSERT_TRUE(std::regex_match(out, std::regex(R"(^\(\d+ \d+\) is the motif with distance )"
                                                 R"(\d+\.\d{6}\n\n$)")))
        << out;
    long long loc1 = -1, loc2 = -1;
    double distance = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "(%lld %lld) is the motif with distance %lf", &loc1, &loc2,
                          &distance),
              3);
    // The pattern admits digits only, so neither place is negative, and these two checks keep the
    // indexing of values below within its bounds.
    ASSERT_LT(loc1, loc2);
    ASSERT_LT(loc2, count);
    const auto a = testsupport::normalized(&values[loc1 * length], length);
    const auto b = testsupport::normalized(&values[loc2 * length], length);
    // Which pair is best so far depends on timing, so the test cannot name it; it checks that the
    // distance printed belongs to the pair printed.
    EXPECT_NEAR(testsupport::exactDistance(a, b), distance, 1e-6);
}

}  // namespace
