// The programs on input as it comes: values that are not finite or far from the rest, numbers
// beyond NVALUES, objects without shape, values beyond a page's whole series; and the runs that
// must stop with a clear message instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "motif/distance.h"
#include "motif_run.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Motif;
using testsupport::RunResult;
using testsupport::ScratchDir;

using Tokens = std::vector<std::pair<int64_t, std::string>>;

// The program runs with the scratch directory as its working directory, so the bare file names in
// args, and the scratch files a program makes by default, stay inside it.
RunResult run(const char* bin, const std::vector<std::string>& args, const ScratchDir& dir) {
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, dir.str());
}

// Seventeen significant digits reproduce the double when read back, so the brute force and the
// programs see the same values. The longest result has 24 characters and fits the buffer.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// `token` at every position below n where `at` holds.
Tokens tokensWhere(int64_t n, const std::string& token, const std::function<bool(int64_t)>& at) {
    // Positions come out in ascending order and count from 0, as indices into the values of a
    // file.
    Tokens t;
    for (int64_t k = 0; k < n; ++k)
        if (at(k))
            t.emplace_back(k, token);
    return t;
}

// Values as the programs read them: the numbers written, with `tokens` in place of some; each
// token's value is what strtod makes of it (1e400 is inf).
struct Values {
    // Parallel to text: entry k of both describes the same number. Brute force uses the values and
    // the files are written from the text, so a change to one has to be made to the other.
    std::vector<double> values;
    std::vector<std::string> text;
};

// Each position must exist in v already. Both forms change together: the file gets the token as
// spelled, for instance nan, while the brute force gets the NaN that strtod reads from it.
void applyTokens(Values& v, const Tokens& tokens) {
    for (const auto& [at, token] : tokens) {
        v.text[at] = token;
        v.values[at] = std::strtod(token.c_str(), nullptr);
    }
}

// Parses `format` (three conversions) at the first occurrence of `lead`.
bool scanAt(const std::string& out, const std::string& lead, const char* format, double& d,
            long long& a, long long& b) {
    // The search is needed because progress lines may precede the result. The format must convert
    // a double and then two integers, in that order; false means that the lead is missing or that
    // fewer than three conversions succeeded.
    const auto at = out.find(lead);
    return at != std::string::npos && std::sscanf(out.c_str() + at, format, &d, &a, &b) == 3;
}

// The result line of flatscan and slidescan.
bool scanBaseline(const std::string& out, double& d, long long& a, long long& b) {
    // Here the locations come before the distance, unlike in scanAt, and the line is expected at
    // the very start of the output.
    return std::sscanf(out.c_str(), "Motif is the pair ( %lld , %lld ) and the distance is %lf", &a,
                       &b, &d) == 3;
}

void expectNoMotifBecause(const RunResult& r, const std::string& reason) {
    testsupport::expectNoMotif(r);
    // The reason must stand directly before the error line, and that line must end the output, so
    // a right reason followed by further text fails too.
    const std::string tail = reason + "\nERROR : No Motif Found!!!\n\n";
    // Fatal, because a shorter output would make the subtraction in the next check wrap around.
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // No pass ever knows a pair: its line says so, and no sentinel distance is shown as one.
    EXPECT_EQ(r.out.find("999999999999"), std::string::npos) << r.out;
    // Progress lines come in two shapes, one that starts with In Pass 1: After and one such as In
    // 3 Pass : followed by text. What follows the first space, colon and space has to be the fixed
    // phrase. A report without such lines passes.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const bool firstPass = line.rfind("In Pass 1: After ", 0) == 0;
        if (firstPass || std::regex_match(line, std::regex(R"(In \d+ Pass : .*)"))) {
            EXPECT_EQ(line.substr(line.find(" : ") + 3), "no pair found yet") << line;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// One series, malformed in one way, against brute force over the windows that remain.

// A rescaled copy of window `from` over window `to`, with Gaussian noise of deviation `noise`.
struct Plant {
    // Starts of the two windows. Both need length values inside the file, and the copy overwrites
    // whatever the walk held at to.
    int64_t from, to;
    double noise;
};

// With windows of 16 this pair covers values 30 to 45 and 200 to 215, so a token at 35 or 205
// breaks it and leaves the other plant intact.
const Plant kLoose{30, 200, 1e-2};   // a clear motif
// Covers values 100 to 115 and 250 to 265. Its noise is a hundredth of the loose pair's, so it
// wins where both survive, and a program that mishandles a broken window names the wrong pair.
const Plant kTight{100, 250, 1e-4};  // closer still, unless a case breaks it

// One row of the table. makeSeries and seriesText turn it into a file, and the test derives the
// expected motif from the same values, so a row states its expectation only through plants and
// noMotif.
struct SeriesCase {
    const char* name;
    // May exceed nvalues; the numbers after the first nvalues must then have no effect on the
    // result.
    int64_t fileValues;  // numbers in the file
    int64_t nvalues;     // the first ones are the series
    int length;
    // Where this is not empty, the brute force motif has to be one of these pairs, or the case
    // fails before a program runs.
    std::vector<Plant> plants;
    // Put in last, after offset and scale, so a spike of 1e8 reaches the file as written.
    Tokens tokens;
    bool flat = false;             // every value 3.25 instead of a random walk
    // A large offset with a small scale leaves little precision for the shape: with 1e6 and 1e-3,
    // noise of 1e-2 shrinks to 1e-5 on values near a million.
    double offset = 0, scale = 1;  // applied to the walk after planting
    std::string junk = "";         // text after the numbers
    // States that brute force finds no pair at all; the test checks this claim before relying on
    // it.
    bool noMotif = false;
};

// Found by googletest through argument lookup, so that a failing case is shown by its name and not
// as a dump of the bytes of the struct.
void PrintTo(const SeriesCase& c, std::ostream* os) {
    *os << c.name;
}

Values makeSeries(const SeriesCase& c) {
    Values v;
    // The seed is fixed, so cases of equal length start from the same walk and differ only in what
    // is done to it.
    v.values = c.flat ? std::vector<double>(c.fileValues, 3.25)
                      : testsupport::randomWalk(c.fileValues, 17);
    std::mt19937_64 gen(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    // Scale 0.5 and shift 3 vanish under z-normalisation, so the noise alone sets the distance of
    // the pair. Plants are applied in order, each reading the values the earlier ones left.
    for (const Plant& p : c.plants)
        for (int k = 0; k < c.length; ++k)
            v.values[p.to + k] = 0.5 * v.values[p.from + k] + 3 + p.noise * noise(gen);
    // The text is made from the final value, after offset and scale, so that file and brute force
    // agree to the last bit.
    for (double& x : v.values) {
        x = c.offset + c.scale * x;
        v.text.push_back(number(x));
    }
    applyTokens(v, c.tokens);
    return v;
}

std::string seriesText(const Values& v, const std::string& junk) {
    // One number per line, with junk straight after the last newline, where a program that reads
    // one token too many would meet it.
    std::string text;
    for (const auto& t : v.text)
        text += t + "\n";
    return text + junk;
}

// slidescan's own rule: windows at least length - 1 apart, distance 0 (an exact repeat) skipped.
Motif slideOracle(const std::vector<std::vector<double>>& w, int length) {
    // The sentinel distance means that no pair was found; the locations have no meaning then.
    Motif best{motif::kSentinel, 0, 0};
    for (size_t i = 0; i < w.size(); ++i) {
        // For length 16 the first partner of window 0 is window 15, so the two may share one
        // value. That pair is not allowed in the brute force used for varosub, so the two answers
        // can differ.
        for (size_t j = i + length - 1; j < w.size(); ++j) {
            const double d = testsupport::exactDistance(w[i], w[j]);
            // A NaN distance passes the first test but fails the second, so it is never taken. The
            // strict comparison keeps the earliest pair on a tie.
            if (d != 0 && d < best.distance)
                best = {d, static_cast<int64_t>(i), static_cast<int64_t>(j)};
        }
    }
    return best;
}

// Holds no state: each case builds its own directory and series, so cases may run in any order.
class MalformedSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(MalformedSeries, MotifIsExactAmongTheWindowsLeft) {
    const SeriesCase& c = GetParam();
    ScratchDir dir;
    const Values v = makeSeries(c);
    testsupport::writeText(dir.str("s.txt"), seriesText(v, c.junk));
    // Brute force sees just the values the programs are told to use, not those that follow in the
    // file.
    const std::vector<double> series(v.values.begin(), v.values.begin() + c.nvalues);
    const auto w = testsupport::windows(series, c.length);
    const Motif want = testsupport::bruteForce(w, c.length);
    // Checks the table before the programs: a case whose flag does not fit its data stops here,
    // where the fault cannot be taken for one of varosub.
    ASSERT_EQ(want.distance == motif::kSentinel, c.noMotif) << want.distance;
    if (!c.plants.empty()) {
        // The case keeps the answer unambiguous: a planted pair.
        ASSERT_TRUE(
            std::any_of(c.plants.begin(), c.plants.end(),
                        [&](const Plant& p) { return p.from == want.loc1 && p.to == want.loc2; }))
            << want.loc1 << " " << want.loc2;
    }

    const std::string n = std::to_string(c.nvalues), len = std::to_string(c.length);
    // 300 values and length 16 give 285 windows, and so capacities 285, 143, 57 and 15, which
    // split them into 1, 2, 5 and 19 pages. The lower bound of 1 keeps the last capacity valid for
    // length 1.
    const int64_t objects = c.nvalues - c.length + 1;
    // One page, two pages, five pages, and pages holding fewer windows than a window has values.
    const int64_t caps[] = {objects, (objects + 1) / 2, (objects + 4) / 5,
                            std::max(1, c.length - 1)};
    for (size_t k = 0; k < std::size(caps); ++k) {
        SCOPED_TRACE("varosub capacity " + std::to_string(caps[k]));
        // Seeds 1, 8, 15 and 22 go with the four capacities. The answer must not depend on either,
        // so all runs are held to the same expected pair.
        const RunResult r = run(
            VAROSUB_BIN,
            {"--seed", std::to_string(7 * k + 1), "s.txt", n, len, std::to_string(caps[k])}, dir);
        if (c.noMotif) {
            expectNoMotifBecause(
                r, "No two windows at least LENGTH apart both have shape and finite values");
            // Goes on to the other capacities, as the refusal too must be the same for every page
            // layout.
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out;
        // Values that no valid result has, so a field left unset cannot pass the comparisons.
        double d = -1;
        long long a = -1, b = -1;
        ASSERT_TRUE(scanAt(r.out, "Motif Distance : ",
                           "Motif Distance : %lf\nLocation 1 : %lld\nLocation 2 : %lld", d, a, b))
            << r.out;
        EXPECT_NEAR(d, want.distance, 1e-6);
        // varosub may name the pair in either order, so both sides are sorted first.
        EXPECT_EQ(std::minmax(a, b), std::minmax<long long>(want.loc1, want.loc2));
        // The last window that fits starts at nvalues - length, 284 for 300 values of length 16;
        // anything later would use values beyond the series.
        EXPECT_LE(std::max(a, b), c.nvalues - c.length);
    }

    const RunResult r = run(SLIDESCAN_BIN, {"s.txt", n, len}, dir);
    // slidescan is judged by its own oracle, since its pairs may lie one value closer and exact
    // repeats do not count.
    const Motif slide = slideOracle(w, c.length);
    // Asked of the oracle and not of noMotif, because the two rules can disagree on whether any
    // pair exists.
    if (slide.distance == motif::kSentinel) {
        expectNoMotifBecause(r,
                             "No two windows at least LENGTH - 1 apart both have shape and "
                             "finite values and differ");
        return;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    double d = -1;
    long long a = -1, b = -1;
    ASSERT_TRUE(scanBaseline(r.out, d, a, b)) << r.out;
    EXPECT_NEAR(d, slide.distance, 1e-6);
    // slidescan is held to the order as well: the earlier window comes first.
    EXPECT_EQ(a, slide.loc1);
    EXPECT_EQ(b, slide.loc2);
}

// 300 values and windows of 16 unless a case says otherwise: 285 windows. kLoose covers windows
// 30 and 200, kTight windows 100 and 250; a case breaks one by a value inside it.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedSeries,
    ::testing::Values(
        SeriesCase{"NaNInTightCopy", 300, 300, 16, {kLoose, kTight}, {{257, "nan"}}},
        SeriesCase{"InfInLooseSource", 300, 300, 16, {kLoose, kTight}, {{35, "inf"}}},
        SeriesCase{"OverflowInTightSource", 300, 300, 16, {kLoose, kTight}, {{110, "1e400"}}},
        SeriesCase{"MinusInfInLooseCopy", 300, 300, 16, {kLoose, kTight}, {{205, "-inf"}}},
        SeriesCase{"NonFiniteFirstMiddleAndLastValue",
                   300,
                   300,
                   16,
                   {kLoose, kTight},
                   {{0, "nan"}, {150, "inf"}, {299, "-inf"}}},
        SeriesCase{"NaNEvery25Values",
                   300,
                   300,
                   16,
                   {kLoose, kTight},
                   tokensWhere(300, "nan", [](int64_t k) { return k % 25 == 22; })},
        // Only windows 30 and 200 are free of NaN: most pages, page 1 among them, hold no object.
        SeriesCase{
            "NaNAllButTwoWindows",
            300,
            300,
            16,
            {kLoose},
            tokensWhere(300, "nan",
                        [](int64_t k) { return !(k >= 30 && k < 46) && !(k >= 200 && k < 216); })},
        SeriesCase{"SpikeOf1e8BeforeLooseSource", 300, 300, 16, {kLoose}, {{29, "1e8"}}},
        SeriesCase{"ValueOf1e10InLooseCopy", 300, 300, 16, {kLoose, kTight}, {{215, "1e10"}}},
        SeriesCase{"LargeOffsetSmallNoise", 300, 300, 16, {kLoose}, {}, false, 1e6, 1e-3},
        // 4096 characters is the longest token read: 42 with leading zeros.
        SeriesCase{
            "TokenOf4096Characters", 300, 300, 16, {kLoose}, {{77, std::string(4094, '0') + "42"}}},
        SeriesCase{
            "JunkRightAfterNValues", 300, 300, 16, {kLoose}, {}, false, 0, 1, "junk 1e99999x\n"},
        // Near-copies of window 60 end past NVALUES (at 285, one value beyond) and lie wholly
        // beyond it (at 330): read, either would be the motif.
        SeriesCase{"NValuesBelowFileLength",
                   400,
                   300,
                   16,
                   {kLoose, {60, 285, 1e-6}, {60, 330, 1e-6}},
                   {},
                   false,
                   0,
                   1,
                   "junk\n"},
        // The fewest values varosub takes: windows 0 and 16 are its only pair.
        SeriesCase{"TwoWindowsExactlyLengthApart", 32, 32, 16, {}, {}},
        SeriesCase{"LengthOne", 60, 60, 1, {}, {}, false, 0, 1, "", true},
        SeriesCase{"AllFlat", 300, 300, 16, {}, {}, true, 0, 1, "", true},
        SeriesCase{"FlatWithNaNEvery25Values",
                   300,
                   300,
                   16,
                   {},
                   tokensWhere(300, "nan", [](int64_t k) { return k % 25 == 22; }),
                   true,
                   0,
                   1,
                   "",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Databases of page files.

constexpr int kSeriesLength = 16;

// Series of a database, one per line; series s is a random walk of its own.
struct Database {
    // The index is the series number the programs report, counted on across the page files.
    std::vector<Values> series;

    // The seed depends on s alone, so series s is the same in every Database, whatever its count.
    // Page texts made by separate objects therefore fit together into one database.
    explicit Database(int count) {
        for (int s = 0; s < count; ++s) {
            Values v;
            v.values = testsupport::randomWalk(kSeriesLength, 100 + s);
            for (double x : v.values)
                v.text.push_back(number(x));
            series.push_back(std::move(v));
        }
    }
    // A rescaled copy of series `from` with noise over series `to`.
    void plant(int from, int to, double noise) {
        // Seeded by the target, so different targets get different noise and a repeated run gets
        // the same.
        std::mt19937_64 gen(to);
        std::normal_distribution<double> n(0.0, noise);
        Values& v = series[to];
        for (int k = 0; k < kSeriesLength; ++k) {
            // Factor 2 and shift -1 disappear under z-normalisation and leave the noise as the
            // difference. The text is renewed with the value, or the file would still hold the old
            // walk.
            v.values[k] = 2 * series[from].values[k] - 1 + n(gen);
            v.text[k] = number(v.values[k]);
        }
    }
    // Gives the series from first up to, but not including, first + count, one line each; the
    // range must lie within the database.
    std::string text(int first, int count) const {
        std::string t;
        for (int s = first; s < first + count; ++s) {
            for (const auto& x : series[s].text)
                t += x + " ";
            t += "\n";
        }
        return t;
    }
    // Takes the first count series, so that series written to a file only as surplus can be left
    // out of the expected answer.
    std::vector<std::vector<double>> objects(int count) const {
        std::vector<std::vector<double>> o;
        for (int s = 0; s < count; ++s)
            o.push_back(testsupport::normalized(series[s].values.data(), kSeriesLength));
        return o;
    }
};

// varodb (two reference seeds), pagescan and flatscan on pages db1.txt.. of `perPage` series and
// on all.txt of their `count` series.
std::vector<std::pair<std::string, RunResult>> databaseRuns(const ScratchDir& dir, int pages,
                                                            int perPage, int count) {
    // Pages times perPage must equal count, and all.txt must hold the same series in the same
    // order. Only then do the four programs search the same objects and number them alike.
    const std::string p = std::to_string(pages), len = std::to_string(kSeriesLength),
                      cap = std::to_string(perPage);
    // The names are more than labels: expectDatabaseMotif picks the parser by them, and a caller
    // skips flatscan by name.
    return {{"varodb seed 3", run(VARODB_BIN, {"--seed", "3", "db", p, len, cap}, dir)},
            {"varodb seed 11", run(VARODB_BIN, {"--seed", "11", "db", p, len, cap}, dir)},
            {"pagescan", run(PAGESCAN_BIN, {"db", p, len, cap}, dir)},
            {"flatscan", run(FLATSCAN_BIN, {"all.txt", std::to_string(count), len}, dir)}};
}

void expectDatabaseMotif(const std::vector<std::pair<std::string, RunResult>>& runs,
                         const Motif& want) {
    // Every program must give the same answer, and the trace says which one did not.
    for (const auto& [name, r] : runs) {
        SCOPED_TRACE(name);
        // Without a pair the report has no result line to parse, so the reason is checked and the
        // next program follows.
        if (want.distance == motif::kSentinel) {
            expectNoMotifBecause(r, "No two series both have shape and finite values");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out;
        double d = -1;
        long long a = -1, b = -1;
        // pagescan prints one bsf line, flatscan the sentence scanBaseline knows, and both varodb
        // runs the three-line report. Each parser fills the same three variables.
        const bool parsed = name == "pagescan" ? scanAt(r.out, "bsf ", "bsf %lf %lld %lld", d, a, b)
                            : name == "flatscan"
                                ? scanBaseline(r.out, d, a, b)
                                : scanAt(r.out, "Motif Distance : ",
                                         "Motif Distance : %lf\nLocation 1 : %lld\nLocation 2 : "
                                         "%lld",
                                         d, a, b);
        ASSERT_TRUE(parsed) << r.out;
        EXPECT_NEAR(d, want.distance, 1e-6);
        // Sorted on both sides, as the programs may name the pair in either order.
        EXPECT_EQ(std::minmax(a, b), std::minmax<long long>(want.loc1, want.loc2));
    }
}

TEST(RealInputDatabase, SeriesWithNonFiniteValuesAreNoObjects) {
    struct Case {
        const char* name;
        // One flat index addresses the whole database: 9 * 16 + 15 = 159 is the last value of
        // series 9, which lies on page 2 with six series to a page.
        Tokens tokens;       // (series * kSeriesLength + value, token)
        int64_t loc1, loc2;  // the motif; -1 for none
    };
    // Series 13 copies series 0 closely, series 16 copies series 5 loosely.
    const std::vector<Case> cases = {
        {"NaNInFirstSeriesOverflowOnPage2", {{4, "nan"}, {9 * kSeriesLength + 15, "1e400"}}, 5, 16},
        {"InfInTheCloseCopyOnPage3", {{13 * kSeriesLength, "inf"}}, 5, 16},
        {"OneSeriesLeft",
         tokensWhere(
             18 * kSeriesLength, "nan",
             [](int64_t k) { return k % kSeriesLength == 7 && k != 7 * kSeriesLength + 7; }),
         -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // 18 series fill three pages of six, so the pairs 0 and 13, and 5 and 16, both span pages
        // 1 and 3.
        Database db(18);
        // The close pair would win if its broken series were still compared, so the loose pair can
        // be the answer only when that series is left out.
        db.plant(0, 13, 1e-4);
        db.plant(5, 16, 1e-2);
        // Splits the flat index back: 208 / 16 = 13 and 208 % 16 = 0 hit the first value of series
        // 13.
        for (const auto& [at, token] : c.tokens)
            applyTokens(db.series[at / kSeriesLength], {{at % kSeriesLength, token}});
        // Page files count from 1 while series count from 0: db1.txt holds series 0 to 5 and
        // db3.txt series 12 to 17.
        for (int page = 0; page < 3; ++page)
            testsupport::writeText(dir.str("db" + std::to_string(page + 1) + ".txt"),
                                   db.text(6 * page, 6));
        testsupport::writeText(dir.str("all.txt"), db.text(0, 18));
        // The separation is 1, as any two different series may pair.
        const Motif want = testsupport::bruteForce(db.objects(18), 1);
        // The table's expectation is held against brute force first, so a wrong entry is not
        // blamed on a program.
        if (c.loc1 < 0) {
            ASSERT_EQ(want.distance, motif::kSentinel);
        } else {
            ASSERT_EQ(std::make_pair(want.loc1, want.loc2), std::make_pair(c.loc1, c.loc2));
        }
        expectDatabaseMotif(databaseRuns(dir, 3, 6, 18), want);
    }
}

TEST(RealInputDatabase, ValuesBeyondWholeSeriesAreWarnedOnceAndIgnored) {
    ScratchDir dir;
    // One more than the 18 series searched; series 18 is there only to be surplus.
    Database db(19);
    db.plant(2, 14, 1e-2);
    db.plant(3, 18, 0);  // beyond page 1's capacity: read, it would be the motif at distance 0
    // A seventh whole series on a page of six: it is complete and valid, but beyond the capacity
    // given on the command line.
    testsupport::writeText(dir.str("db1.txt"), db.text(0, 6) + db.text(18, 1));
    // Five values do not make a series of 16. Taken as the start of one, they would move the
    // series of the next page.
    testsupport::writeText(dir.str("db2.txt"), db.text(6, 6) + "1 2 3 4 5\n");
    testsupport::writeText(dir.str("db3.txt"), db.text(12, 6));
    testsupport::writeText(dir.str("all.txt"), db.text(0, 18));
    const Motif want = testsupport::bruteForce(db.objects(18), 1);
    // Keeps the planted pair well away from 0. With a tolerance of 1e-6 a program that read the
    // surplus copy could then not pass by accident.
    ASSERT_GT(want.distance, 1e-3);
    const auto runs = databaseRuns(dir, 3, 6, 18);
    expectDatabaseMotif(runs, want);
    for (const auto& [name, r] : runs) {
        // flatscan reads all.txt, which has exactly 18 series and so nothing to warn of.
        if (name == "flatscan")
            continue;
        SCOPED_TRACE(name);
        std::vector<std::string> warnings;
        std::istringstream in(r.err);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Warning: ", 0) == 0)
                warnings.push_back(line);
        // One warning for each of the two pages with surplus values, and none for page 3.
        ASSERT_EQ(warnings.size(), 2u) << r.err;
        // rfind from position 0 tests for a prefix, so the warnings must name their files, in page
        // order.
        EXPECT_EQ(warnings[0].rfind("Warning: db1.txt ", 0), 0u) << warnings[0];
        EXPECT_EQ(warnings[1].rfind("Warning: db2.txt ", 0), 0u) << warnings[1];
    }
}

// ---------------------------------------------------------------------------------------------
// Runs that must stop.

// An input written before the run: a name ending in '/' is an empty directory.
using Files = std::vector<std::pair<std::string, std::string>>;

// One run that has to end with status 1. Names in files and args are relative to the scratch
// directory the run starts in.
struct StopCase {
    const char* name;
    const char* bin;
    std::vector<std::string> args;
    Files files;
    // Only the end is compared, because a run may print progress or parameters before it stops.
    // Standard output is held to it only when it is captured.
    std::string tail;           // the end of standard output, and of standard error
    // Used with /dev/full, where writes fail for lack of space, and with /dev/null where the shell
    // commands set up a stream themselves.
    std::string stdoutTo = "";  // when set, standard output goes to this file instead
    // Sets what a program cannot be given as an argument: a closed output, a file size limit or a
    // redirected input.
    std::string shell = "";     // when set, run the program after these shell commands
};

// Shows a failing case by name; the inputs can be very long.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// One number per line, the same walk for the same n, so the inputs of different cases are
// repeatable.
std::string walkText(int64_t n) {
    std::string t;
    for (double x : testsupport::randomWalk(n, 9))
        t += number(x) + "\n";
    return t;
}

// Builds all series up to first + 5 and prints the last six. Since series s depends on s alone,
// pageText(6) continues pageText(0) as series 6 to 11.
std::string pageText(int first) {
    return Database(first + 6).text(first, 6);
}

// These constants are the shared ends of messages. Each keeps its trailing blank line, because the
// comparison reaches to the last character of the stream.
const std::string kOutputFile = "ERROR : Can't create Output File!!!\n\n";
// Two parts in a fixed order: the cause with the system's own text for the error, then the general
// error line.
const std::string kCannotReport =
    "Cannot write the report to standard output: No space left on device\n" + kOutputFile;
const std::string kBadInput = "ERROR : Invalid Input File!!!\n\n";
const std::string kTooLong = " is not a number (a token longer than 4096 characters)\n";

// Built in a function and not as a global table, since the cases share inputs that are generated
// first.
std::vector<StopCase> stopCases() {
    const std::string s = walkText(300);
    // Pages and the single file below hold the same 18 series, so the database programs and
    // flatscan get equal data.
    const Files database{
        {"db1.txt", pageText(0)}, {"db2.txt", pageText(6)}, {"db3.txt", pageText(12)}};
    const Files all{{"all.txt", pageText(0) + pageText(6) + pageText(12)}};
    // Far above the limit of 4096 characters for a token, and all digits, so its length is the one
    // reason to refuse it.
    const std::string huge(100000, '7');
    return {
        {"VarosubReportToAFullDevice",
         VAROSUB_BIN,
         {"--seed", "1", "s.txt", "300", "16", "57"},
         {{"s.txt", s}},
         kCannotReport,
         "/dev/full"},
        {"SlidescanReportToAFullDevice",
         SLIDESCAN_BIN,
         {"s.txt", "300", "16"},
         {{"s.txt", s}},
         kCannotReport,
         "/dev/full"},
        {"VarodbReportToAFullDevice",
         VARODB_BIN,
         {"--seed", "1", "db", "3", "16", "6"},
         database,
         kCannotReport,
         "/dev/full"},
        {"PagescanReportToAFullDevice",
         PAGESCAN_BIN,
         {"db", "3", "16", "6"},
         database,
         kCannotReport,
         "/dev/full"},
        {"FlatscanReportToAFullDevice",
         FLATSCAN_BIN,
         {"all.txt", "18", "16"},
         all,
         kCannotReport,
         "/dev/full"},
        {"MotifReportToAFullDevice",
         MOTIF_BIN,
         {"series", "s.txt", "-L", "16"},
         {{"s.txt", s}},
         kCannotReport,
         "/dev/full"},
        {"MotifJsonReportToAFullDevice",
         MOTIF_BIN,
         {"series", "s.txt", "-L", "16", "--json"},
         {{"s.txt", s}},
         kCannotReport,
         "/dev/full"},
        // The errno of the write that failed, not whatever a later call left behind.
        {"ErrorReportToAFullDevice",
         VAROSUB_BIN,
         {"s.txt", "300", "16", "57"},
         {{"s.txt", "1 2 x\n"}},
         "Series file s.txt: value 3 is not a number\n" + kBadInput + kCannotReport,
         "/dev/full"},
        {"HelpToAFullDevice", VARODB_BIN, {"--help"}, {}, kCannotReport, "/dev/full"},
        {"MotifHelpToAFullDevice", MOTIF_BIN, {"--help"}, {}, kCannotReport, "/dev/full"},
        {"ReportToAClosedStandardOutput",
         VAROSUB_BIN,
         {"--seed", "1", "s.txt", "300", "16", "57"},
         {{"s.txt", s}},
         "Cannot write the report to standard output: standard output is closed\n" + kOutputFile,
         "/dev/null",
         "exec >&-"},
        {"SeriesInsideDefaultScratch",
         VAROSUB_BIN,
         {"temp/ref.txt", "300", "16", "57"},
         {{"temp/ref.txt", s}},
         "Input file temp/ref.txt lies inside the scratch directory temp, whose files the run "
         "writes\n" +
             kOutputFile},
        {"SeriesIsAPageFileOfTheScratch",
         VAROSUB_BIN,
         {"--temp", "work", "work/p_1", "300", "16", "57"},
         {{"work/p_1", s}},
         "Input file work/p_1 lies inside the scratch directory work, whose files the run "
         "writes\n" +
             kOutputFile},
        {"SeriesInsideScratchByAnotherPath",
         VAROSUB_BIN,
         {"--temp", "./work/", "work/../work/p_1", "300", "16", "57"},
         {{"work/p_1", s}},
         "Input file work/../work/p_1 lies inside the scratch directory ./work/, whose files the "
         "run writes\n" +
             kOutputFile},
        {"PagesInsideScratch",
         VARODB_BIN,
         {"--temp", "pages", "pages/db", "3", "16", "6"},
         {{"pages/db1.txt", pageText(0)},
          {"pages/db2.txt", pageText(6)},
          {"pages/db3.txt", pageText(12)}},
         "Input file pages/db1.txt lies inside the scratch directory pages, whose files the run "
         "writes\n" +
             kOutputFile},
        {"SeriesTokenOf100000Digits",
         VAROSUB_BIN,
         {"s.txt", "300", "16", "57"},
         {{"s.txt", "1 2 3 " + huge + " " + s}},
         "Series file s.txt: value 4" + kTooLong + kBadInput},
        {"SlidescanTokenOf4097Characters",
         SLIDESCAN_BIN,
         {"s.txt", "300", "16"},
         {{"s.txt", std::string(4096, '0') + "1 " + s}},
         "Input file s.txt: value 1" + kTooLong + kBadInput},
        {"PageTokenOf100000Digits",
         VARODB_BIN,
         {"db", "2", "16", "6"},
         {{"db1.txt", pageText(0)},
          {"db2.txt", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 " + huge + "\n"}},
         "Database file db2.txt: value 20" + kTooLong + kBadInput},
        // At most 100 blocks of 512 or 1024 bytes; page 1 (1000 windows of 16) needs 128000.
        {"PageAboveTheFileSizeLimit",
         VAROSUB_BIN,
         {"s.txt", "3000", "16", "1000"},
         {{"s.txt", walkText(3000)}},
         "Cannot write temp/p_1: File too large\n" + kOutputFile,
         "",
         "ulimit -f 100"},
        // The search on disk writes 2985 summaries of 96 bytes, far above the limit.
        {"CellFileAboveTheFileSizeLimit",
         VAROSUB_BIN,
         {"--fast", "--memory", "1", "s.txt", "3000", "16", "1000"},
         {{"s.txt", walkText(3000)}},
         "Cannot write temp/cells.bin: File too large\n" + kOutputFile,
         "",
         "ulimit -f 100"},
        {"SeriesIsADirectory",
         VAROSUB_BIN,
         {"d", "300", "16", "57"},
         {{"d/", ""}},
         "Series file d cannot be read: Is a directory\n" + kBadInput},
        {"SlidescanInputIsADirectory",
         SLIDESCAN_BIN,
         {"d", "300", "16"},
         {{"d/", ""}},
         "Input file d cannot be read: Is a directory\n" + kBadInput},
        {"PageIsADirectory",
         VARODB_BIN,
         {"db", "1", "16", "6"},
         {{"db1.txt/", ""}},
         "Database file db1.txt cannot be read: Is a directory\n" + kBadInput},
        {"FewerThanTwiceLengthValues",
         VAROSUB_BIN,
         {"s.txt", "31", "16", "10"},
         {{"s.txt", s}},
         "Invalid subsequence length: 16 leaves no two windows 16 apart in 31 values\n"
         "ERROR : Invalid Argument!!!\n\n"},
        // Standard input is text unless an option says otherwise: what it holds, and what reads it.
        {"MotifCsvOnStandardInputAsText",
         MOTIF_BIN,
         {"series", "-", "-L", "4"},
         {{"s.csv", "time,value\n0,1.5\n1,2.5\n"}},
         "Series file standard input line 1: 'time,value' is not a number (CSV? --format csv "
         "reads it)\n" +
             kBadInput,
         "/dev/null",
         "exec < s.csv"},
        {"MotifDecimalCommasOnStandardInput",
         MOTIF_BIN,
         {"series", "-", "-L", "4"},
         {{"s.txt", "1,5\n2,5\n"}},
         "Series file standard input line 1: '1,5' is not a number (a decimal comma? --decimal , "
         "reads it)\n" +
             kBadInput,
         "/dev/null",
         "exec < s.txt"},
        {"MotifNpyOnStandardInput",
         MOTIF_BIN,
         {"series", "-", "-L", "4"},
         {{"s.npy", std::string("\x93NUMPY\x01\x00v\x00{'descr': '<f8'}\n", 27)}},
         R"(Series file standard input line 1: '\x93NUMPY\x01\x00v\x00{\'descr\':' is not a )"
         "number (.npy bytes: standard input is read as text or CSV only, so give the .npy "
         "file's name)\n" +
             kBadInput,
         "/dev/null",
         "exec < s.npy"},
    };
}

class StoppedRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedRun, SaysWhyAndLeavesTheInput) {
    const StopCase& c = GetParam();
    ScratchDir dir;
    for (const auto& [name, text] : c.files) {
        const fs::path path = dir.path() / name;
        // For a name such as d/ the parent path is d itself, so this call alone creates the empty
        // directory. For temp/ref.txt it creates temp, which the file needs.
        fs::create_directories(path.parent_path());
        if (name.back() != '/')
            testsupport::writeText(path.string(), text);
    }
    std::vector<std::string> argv{c.bin};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // After sh -c the first argument becomes $0 and the rest become $@, so the program and its
    // arguments pass through without further quoting. exec replaces the shell, so limits and
    // redirections carry over and the status is the program's own.
    if (!c.shell.empty())
        argv.insert(argv.begin(), {"/bin/sh", "-c", c.shell + "; exec \"$0\" \"$@\""});
    const RunResult r = c.stdoutTo.empty() ? testsupport::runProgram(argv, dir.str())
                                           : testsupport::runProgramTo(argv, dir.str(), c.stdoutTo);
    EXPECT_EQ(r.status, 1);
    // The length is tested first, because the subtraction would wrap around for a text shorter
    // than the tail.
    auto endsWithTail = [&](const std::string& text) {
        return text.size() >= c.tail.size() && text.substr(text.size() - c.tail.size()) == c.tail;
    };
    EXPECT_TRUE(endsWithTail(r.err)) << r.err;
    // With the output sent elsewhere there is nothing to inspect here. Otherwise the message must
    // end both streams, and no result line of any program may appear in a run that failed.
    if (c.stdoutTo.empty()) {
        EXPECT_TRUE(endsWithTail(r.out)) << r.out;
        for (const char* lead : {"Motif Distance", "Motif is the pair", "bsf "})
            EXPECT_EQ(r.out.find(lead), std::string::npos) << r.out;
    }
    // The refused run must leave its input as it was: files byte for byte, directories still
    // empty. This matters most where the input lies inside the scratch directory.
    for (const auto& [name, text] : c.files) {
        if (name.back() == '/')
            EXPECT_TRUE(fs::is_empty(dir.path() / name)) << name;
        else
            EXPECT_EQ(testsupport::readText(dir.str(name)), text) << name;
    }
}

// googletest wants these names unique and made of letters, digits and underscores, so a new case
// needs such a name.
INSTANTIATE_TEST_SUITE_P(Table, StoppedRun, ::testing::ValuesIn(stopCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Decimal commas: the motif of the same values written with points.

TEST(RealInputDecimalComma, SameMotifAsThePoints) {
    ScratchDir dir;
    std::vector<double> values = testsupport::randomWalk(400, 21);
    // Window 300 is a scaled and shifted copy of window 40 plus a ripple of at most 0.01. This
    // makes the expected pair known in advance and independent of a random generator.
    for (int k = 0; k < 16; ++k)
        values[300 + k] = values[40 + k] * 0.5 + 2 + 0.01 * std::sin(k);
    testsupport::writeSeries(dir.str("points.txt"), values);
    // Four spellings of one series: with a header, without one, one value per line, and five
    // values per line separated by spaces.
    std::string semicolon = "time;value\n", bare, one, text;
    for (size_t t = 0; t < values.size(); ++t) {
        std::string v = number(values[t]);
        // Only the decimal mark changes; the digits stay, so each value reads back as the same
        // double as in points.txt.
        std::replace(v.begin(), v.end(), '.', ',');
        semicolon += std::to_string(t) + ";" + v + "\n";
        bare += std::to_string(t) + ";" + v + "\n";
        one += v + "\n";
        // A newline follows values 4, 9, 14 and so on, which makes 80 lines of five.
        text += v + (t % 5 == 4 ? "\n" : " ");
    }
    testsupport::writeText(dir.str("semicolon.csv"), semicolon);
    testsupport::writeText(dir.str("bare.csv"), bare);
    testsupport::writeText(dir.str("one.csv"), one);
    testsupport::writeText(dir.str("comma.txt"), text);
    // The fixed seed goes to each run, so that the reports can be compared whole.
    const std::vector<std::string> common{"-L", "16", "--seed", "3"};
    // Takes args by value, as it appends to them. The count of 400 catches a reader that splits a
    // number at its comma or drops the first line.
    auto motifs = [&](std::vector<std::string> args) {
        args.insert(args.end(), common.begin(), common.end());
        const nlohmann::json doc = testsupport::runJson(dir, args);
        EXPECT_EQ(doc["input"]["values"], 400) << args[1];
        return doc["motifs"];
    };
    const nlohmann::json want = motifs({"series", "points.txt"});
    ASSERT_EQ(want.size(), 1u);
    // Confirms that the reference run found the planted pair; otherwise equal but wrong answers
    // would pass below.
    EXPECT_EQ(std::minmax(want[0]["i"].get<int64_t>(), want[0]["j"].get<int64_t>()),
              std::minmax<int64_t>(40, 300))
        << want;
    // The first case leaves comma and delimiter to be detected and the others give one or both by
    // option. Columns are named by header or counted from 1.
    const std::vector<std::vector<std::string>> cases = {
        {"series", "semicolon.csv", "--column", "value"},
        {"series", "semicolon.csv", "--column", "value", "--decimal", ","},
        {"series", "semicolon.csv", "--column", "2", "--delimiter", ";"},
        {"series", "bare.csv", "--column", "2"},
        {"series", "one.csv", "--decimal", ","},
        {"series", "comma.txt", "--decimal", ","},
    };
    // The whole list is compared, distances included and without tolerance, since the values read
    // are the same doubles.
    for (const auto& args : cases)
        EXPECT_EQ(motifs(args), want) << args[1] << " " << args.back();
    // The same on standard input, as CSV because of --column.
    const RunResult r = testsupport::runProgram(
        {"/bin/sh", "-c",
         std::string("exec ") + MOTIF_BIN +
             " series - --column value -L 16 --seed 3 --threads 1 --json -q < semicolon.csv"},
        dir.str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["motifs"], want);
}

// ---------------------------------------------------------------------------------------------
// Pages so small that loading them is the run: a warning on standard error, the same report.

TEST(RealInputPages, TinyPagesAreWarnedOfOnStandardErrorOnly) {
    ScratchDir dir;
    const std::vector<double> walk = testsupport::randomWalk(250, 4);
    testsupport::writeSeries(dir.str("s.txt"), walk);
    // Each page holds one series of 8 values, taken from the walk at steps of 3. The last index
    // used is 120 + 21 = 141, well inside the 250 values.
    for (int p = 1; p <= 120; ++p) {
        std::string row;
        for (int k = 0; k < 8; ++k)
            row += number(walk[p + 3 * k]) + " ";
        testsupport::writeText(dir.str("db" + std::to_string(p) + ".txt"), row + "\n");
    }
    struct Case {
        const char* bin;
        std::vector<std::string> args;
        // The text up to the page size, so that advice after it can change without breaking the
        // test.
        const char* warning;  // empty: none
    };
    // 250 values of length 8 give 243 windows: 243 pages at capacity 1 and a single page at
    // capacity 243. For varodb the same page size draws a warning at 120 pages but not at 60.
    const Case cases[] = {
        {VAROSUB_BIN,
         {"s.txt", "250", "8", "1"},
         "Warning: CAPACITY 1 makes 243 pages of 72 bytes"},
        {VAROSUB_BIN, {"s.txt", "250", "8", "243"}, ""},
        {VARODB_BIN, {"db", "120", "8", "1"}, "Warning: CAPACITY 1 makes 120 pages of 72 bytes"},
        {VARODB_BIN, {"db", "60", "8", "1"}, ""},
    };
    std::string motif;  // distance line of the series' motif, whatever the capacity
    for (const Case& c : cases) {
        std::vector<std::string> args{"--seed", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(c.bin, args, dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Holds in both directions: a warning where the case has one, and none where its text is
        // empty.
        EXPECT_EQ(r.err.find("Warning") != std::string::npos, *c.warning != '\0') << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        // A script that reads the report must not meet the warning there.
        EXPECT_EQ(r.out.find("Warning"), std::string::npos);
        // Comparing as strings looks at the paths themselves and not at the addresses of two
        // literals.
        if (c.bin == std::string(VAROSUB_BIN)) {
            // The pair may be named in either order; its distance is the same.
            const std::string m = r.out.substr(r.out.find("Motif Distance"));
            if (motif.empty())
                motif = m.substr(0, m.find('\n'));
            // The first varosub run sets the line and the later one must repeat it, digit for
            // digit, whatever the number of pages.
            EXPECT_EQ(m.substr(0, m.find('\n')), motif);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Usage text.

TEST(RealInputUsage, WrongCountShowsUsageOnStandardErrorHelpOnStandardOutput) {
    struct Case {
        const char* bin;
        const char* name;
        // One argument more than the program takes, so the count is wrong while each single value
        // is acceptable.
        std::vector<std::string> tooMany;
    };
    const std::vector<Case> cases = {
        {VAROSUB_BIN, "varosub", {"s.txt", "300", "16", "57", "1"}},
        {VARODB_BIN, "varodb", {"db", "3", "16", "6", "1"}},
        {PAGESCAN_BIN, "pagescan", {"db", "3", "16", "6", "1"}},
        {SLIDESCAN_BIN, "slidescan", {"s.txt", "300", "16", "1"}},
    };
    const std::string argCount = "ERROR : Invalid Number of Arguments!!!\n\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // This output also serves as the expected usage text for the runs below, so the wording is
        // not repeated here.
        const RunResult help = run(c.bin, {"--help"}, dir);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + c.name + " ", 0), 0u) << help.out;
        // Help that was asked for is a result: status 0 and nothing on standard error.
        EXPECT_EQ(help.err, "");
        const RunResult h = run(c.bin, {"-h"}, dir);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, help.out);
        // No arguments at all is treated like too many: the same status and the same messages.
        for (const auto& args : {std::vector<std::string>{}, c.tooMany}) {
            SCOPED_TRACE(testing::PrintToString(args));
            const RunResult r = run(c.bin, args, dir);
            EXPECT_EQ(r.status, 1);
            // Standard output gets the error line alone, so a wrong call does not fill a
            // redirected report with usage text.
            EXPECT_EQ(r.out, argCount);
            // Standard error gets the full help text first and the error line last, where it stays
            // visible on a terminal.
            EXPECT_EQ(r.err, help.out + argCount);
        }
    }
}

}  // namespace
