// The disk-aware database tool against brute force, pagescan and flatscan on generated page files;
// its report layout and its failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "motif/distance.h"
#include "support.h"

namespace {

using testsupport::Motif;
using testsupport::RunResult;
using testsupport::ScratchDir;

// Runs any of the tools with dir as working directory, so the prefix db and the name all.txt refer
// to files in the scratch directory.
RunResult run(const char* bin, const std::vector<std::string>& args, const ScratchDir& dir) {
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, dir.str());
}

// Writes page files db1.txt ... with motifgen.
void generate(const ScratchDir& dir, int pages, int perPage, int length,
              const std::vector<std::string>& options) {
    std::vector<std::string> args{"pages", "db", std::to_string(pages), std::to_string(perPage),
                                  std::to_string(length)};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = run(MOTIFGEN_BIN, args, dir);
    // ASSERT leaves only this helper, not the test that called it. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop as well.
    ASSERT_EQ(r.status, 0) << r.err;
}

// The database as the tools load it: per page at most `cap` complete series.
struct Database {
    std::vector<double> raw;                   // values of the loaded series, in order
    std::vector<std::vector<double>> objects;  // z-normalised series
};

// Rebuilds the numbering the tools report: an index into objects counts loaded series across
// pages. With 10 series per page and cap 7, the first series of page 2 is number 7, not 10. An
// empty page adds nothing and shifts no numbers.
Database load(const ScratchDir& dir, int pages, int length, int cap) {
    Database db;
    for (int p = 1; p <= pages; ++p) {
        std::istringstream in(testsupport::readText(dir.str("db" + std::to_string(p) + ".txt")));
        std::vector<double> values;
        for (double v; in >> v;)
            values.push_back(v);
        // The integer division drops a partial series at the end of the page: 99 values of length
        // 16 give 6 series, and the last 3 values are ignored.
        const size_t n = std::min(values.size() / length, static_cast<size_t>(cap));
        for (size_t s = 0; s < n; ++s) {
            // The end pointer is formed by adding length to a valid element, because indexing the
            // vector at its own size would be out of bounds for the last series.
            db.raw.insert(db.raw.end(), &values[s * length], &values[s * length] + length);
            db.objects.push_back(testsupport::normalized(&values[s * length], length));
        }
    }
    return db;
}

// Parses `format` (three conversions) at the first occurrence of its leading text.
bool scanAt(const std::string& out, const std::string& lead, const char* format, double& d,
            long long& a, long long& b) {
    // Skips the progress output that precedes the result, since sscanf can only match from the
    // start of the text it is given.
    const auto at = out.find(lead);
    // The npos test must come first, as it keeps the pointer arithmetic from running past the
    // string. Fewer than three conversions counts as a failure, though d, a or b may already have
    // been overwritten.
    return at != std::string::npos && std::sscanf(out.c_str() + at, format, &d, &a, &b) == 3;
}

struct ExactCase {
    const char* name;
    // perPage is what the generator writes and cap is what the tools may load from a page, so
    // either one can be the larger.
    int pages, perPage, length, cap;
    std::vector<std::string> options = {};  // motifgen options
    std::vector<int> partialPages = {};     // pages that end with a partial series
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of ExactCase.
// Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

class VarodbExact : public ::testing::TestWithParam<ExactCase> {};

// For each data seed, the files are generated, optionally given partial tails, and loaded into db.
// The brute-force motif of db is then the reference for every program run.
TEST_P(VarodbExact, MatchesBruteForceAndBaselines) {
    const ExactCase& c = GetParam();
    const std::string pages = std::to_string(c.pages), length = std::to_string(c.length),
                      cap = std::to_string(c.cap);
    for (int dataSeed : {1, 2}) {
        SCOPED_TRACE("data seed " + std::to_string(dataSeed));
        ScratchDir dir;
        // A copy, because GetParam returns a const reference and each round adds its own --seed.
        auto options = c.options;
        options.insert(options.end(), {"--seed", std::to_string(dataSeed)});
        ASSERT_NO_FATAL_FAILURE(generate(dir, c.pages, c.perPage, c.length, options));
        for (int p : c.partialPages) {
            const std::string path = dir.str("db" + std::to_string(p) + ".txt");
            // Three more values are less than one series at the lengths used with partialPages, so
            // the tools must ignore them. This has to happen before load, which reads the same
            // files.
            testsupport::writeText(path, testsupport::readText(path) + "3 1 4\n");
        }
        const Database db = load(dir, c.pages, c.length, c.cap);
        // A minimum separation of 1 admits any two different series: unlike windows of one series,
        // neighbours here share no values.
        const Motif want = testsupport::bruteForce(db.objects, 1);
        const auto n = static_cast<long long>(db.objects.size());
        // Reached when fewer than two series have shape, for example when 11 of 12 are flat. There
        // is no pair to compare then, so this data seed ends here.
        if (want.distance == motif::kSentinel) {
            // No pair: every program says so and reports no motif.
            testsupport::writeSeries(dir.str("all.txt"), db.raw);
            // The initializer list holds the results for the whole loop, so all three programs
            // have run before the first one is checked.
            for (const auto& r : {run(VARODB_BIN, {"--seed", "3", "db", pages, length, cap}, dir),
                                  run(PAGESCAN_BIN, {"db", pages, length, cap}, dir),
                                  run(FLATSCAN_BIN, {"all.txt", std::to_string(n), length}, dir)}) {
                testsupport::expectNoMotif(r);
            }
            continue;
        }

        // The result must depend neither on the reference seed, nor on the number of threads, nor
        // on the search. std::tuple deduces const char* from literals of different lengths, which
        // gives the rows the one type that the list requires.
        for (const auto& [refSeed, threads, search] :
             {std::tuple{"3", "1", "--classic"}, std::tuple{"8675309", "1", "--classic"},
              std::tuple{"3", "4", "--classic"}, std::tuple{"3", "1", "--fast"},
              std::tuple{"3", "4", "--fast"}, std::tuple{"3", "1", "disk"},
              std::tuple{"3", "4", "disk"}}) {
            SCOPED_TRACE(std::string("reference seed ") + refSeed + ", threads " + threads + " " +
                         search);
            std::vector<std::string> args{"--seed", refSeed, "--threads", threads};
            // Only --fast is handed to the program. In this table --classic and disk are labels:
            // the classic rows run with no search option at all.
            if (std::string(search) == "--fast")
                args.push_back(search);
            if (std::string(search) == "disk")  // a budget of one byte: the summaries on disk
                args.insert(args.end(), {"--fast", "--memory", "1"});
            // The positional arguments go last, since the tool takes options only in front of
            // them.
            args.insert(args.end(), {"db", pages, length, cap});
            const RunResult r = run(VARODB_BIN, args, dir);
            ASSERT_EQ(r.status, 0) << r.out;
            double d = -1;
            long long a = -1, b = -1;
            // The line breaks in the format match any white space, so this reads the distance and
            // both locations from three consecutive lines.
            ASSERT_TRUE(scanAt(r.out, "Motif Distance : ",
                               "Motif Distance : %lf\nLocation 1 : %lld\nLocation 2 : %lld", d, a,
                               b))
                << r.out;
            EXPECT_NEAR(d, want.distance, 1e-6);
            if (want.distance < motif::kSentinel) {
                ASSERT_NE(a, b);
                // These range checks are fatal because a and b index db.objects just below.
                ASSERT_GE(std::min(a, b), 0);
                ASSERT_LT(std::max(a, b), n);
                // Recomputes the distance of the reported pair instead of comparing locations, so
                // the two may come in either order, and another pair whose distance is equal
                // within the tolerance is accepted.
                EXPECT_NEAR(testsupport::exactDistance(db.objects[a], db.objects[b]), want.distance,
                            1e-6);
                // Exact copies tie at 0: the pair with the smaller numbers wins.
                if (want.distance == 0) {
                    // If series 9, 25 and 38 were identical, three pairs would tie at 0 and the
                    // answer would have to be 9 and 25, whatever the seed, threads or search.
                    EXPECT_EQ(std::min(a, b), want.loc1);
                    EXPECT_EQ(std::max(a, b), want.loc2);
                }
            }
        }

        const RunResult ps = run(PAGESCAN_BIN, {"db", pages, length, cap}, dir);
        ASSERT_EQ(ps.status, 0) << ps.out;
        double d = -1;
        long long a = -1, b = -1;
        // Unlike the database tool, this baseline must report the very pair found by brute force,
        // in the same order.
        ASSERT_TRUE(scanAt(ps.out, "bsf ", "bsf %lf %lld %lld", d, a, b)) << ps.out;
        EXPECT_NEAR(d, want.distance, 1e-6);
        EXPECT_EQ(a, want.loc1);
        EXPECT_EQ(b, want.loc2);

        // Holds just the loaded series, without partial tails or series beyond the capacity, so
        // positions in this single file equal the indices of db.objects.
        testsupport::writeSeries(dir.str("all.txt"), db.raw);
        const RunResult fs = run(FLATSCAN_BIN, {"all.txt", std::to_string(n), length}, dir);
        ASSERT_EQ(fs.status, 0) << fs.out;
        // Clears the locations left by the previous program, so that they cannot be mistaken for
        // this one's.
        a = b = -1;
        // Matches from the first character of the output, so nothing may precede this line. Here
        // the locations come before the distance, the reverse of the other two reports.
        ASSERT_EQ(
            std::sscanf(fs.out.c_str(), "Motif is the pair ( %lld , %lld ) and the distance is %lf",
                        &a, &b, &d),
            3)
            << fs.out;
        EXPECT_NEAR(d, want.distance, 1e-6);
        EXPECT_EQ(a, want.loc1);
        EXPECT_EQ(b, want.loc2);
    }
}

// perPage is ignored where --sizes gives the page sizes.
INSTANTIATE_TEST_SUITE_P(
    Table, VarodbExact,
    ::testing::Values(
        ExactCase{"OnePage", 1, 24, 16, 24}, ExactCase{"OnePageBelowCapacity", 1, 10, 16, 30},
        ExactCase{"TwoPages", 2, 12, 16, 12}, ExactCase{"ThreePages", 3, 10, 16, 10},
        ExactCase{"FourPages", 4, 9, 16, 9}, ExactCase{"FivePages", 5, 8, 16, 8},
        ExactCase{"SixPages", 6, 7, 16, 7}, ExactCase{"SevenPages", 7, 6, 16, 6},
        ExactCase{"EightPages", 8, 5, 16, 5}, ExactCase{"NinePages", 9, 4, 16, 4},
        ExactCase{"TwentyPages", 20, 4, 32, 4}, ExactCase{"ThirtyThreePages", 33, 3, 24, 3},
        ExactCase{"LargePages", 6, 40, 64, 40}, ExactCase{"CapacityOne", 11, 1, 8, 1},
        ExactCase{"CapacityTwo", 7, 2, 16, 2}, ExactCase{"CapacityThree", 5, 3, 16, 3},
        ExactCase{"PagesBelowCapacity", 3, 5, 16, 8}, ExactCase{"PagesAboveCapacity", 4, 10, 16, 7},
        ExactCase{"ShortPages", 5, 0, 16, 10, {"--sizes", "10,4,10,7,1"}},
        ExactCase{"EmptySecondPage", 4, 0, 16, 8, {"--sizes", "8,0,8,8"}},
        ExactCase{"EmptyMiddlePage", 5, 0, 16, 8, {"--sizes", "8,8,0,8,8"}},
        ExactCase{"EmptyLastPage", 4, 0, 16, 8, {"--sizes", "8,8,8,0"}},
        ExactCase{"ManyEmptyPages", 7, 0, 16, 6, {"--sizes", "6,0,0,6,0,6,0"}},
        ExactCase{"OnlyFirstPageFilled", 3, 0, 16, 8, {"--sizes", "8,0,0"}},
        ExactCase{"PartialSeriesAtPageEnds", 3, 6, 16, 6, {}, {2, 3}},
        ExactCase{"FlatSeries", 5, 8, 16, 8, {"--flat", "6:5"}},
        ExactCase{"FlatFirstPage", 3, 6, 16, 6, {"--flat", "0:6"}},
        ExactCase{"OneShapedSeries", 3, 4, 16, 4, {"--flat", "0:11"}},
        ExactCase{"AllFlat", 2, 4, 16, 4, {"--flat", "0:8"}},
        ExactCase{"DuplicateAcrossPages", 5, 8, 16, 8, {"--plant", "3:30"}},
        ExactCase{"DuplicateInOnePage", 4, 8, 16, 8, {"--plant", "17:22"}},
        ExactCase{"NeighboursInFirstPage", 4, 8, 16, 8, {"--plant", "0:1"}},
        ExactCase{"NeighboursAcrossPages", 4, 8, 16, 8, {"--plant", "7:8"}},
        ExactCase{"NearDuplicate", 6, 8, 16, 8, {"--plant", "40:2", "--noise", "0.05"}},
        ExactCase{"DuplicateAndFlat", 6, 6, 16, 6, {"--plant", "5:33", "--flat", "10:8"}},
        ExactCase{
            "DuplicateOnShortPages", 6, 0, 16, 5, {"--sizes", "3,0,5,1,0,4", "--plant", "2:12"}},
        ExactCase{"DuplicateWithCapacityOne", 9, 1, 16, 1, {"--plant", "2:7"}},
        ExactCase{"ThreeCopiesTie", 5, 8, 16, 8, {"--plant", "25:38", "--plant", "25:9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Quotes text for use inside a regular expression.
std::string quote(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement, $& stands for the matched character and the backslash is literal, so
    // "1.5" becomes "1\.5". The banners of '*' and the closing line of '$' would otherwise be read
    // as regex operators.
    return std::regex_replace(text, special, R"(\$&)");
}

// Returns the lines in output order and without their line breaks; trailing spaces are kept, so
// expected texts must include them.
std::vector<std::string> linesStartingWith(const std::string& out, const std::string& lead) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, lead.size(), lead) == 0)
            lines.push_back(line);
    return lines;
}

// Adds up the first capture group of each match, or gives 0 without a match. Matches do not
// overlap: with a pattern that has a line break at both ends, two matching lines directly after
// one another would count once. In the report, other text stands between them.
int64_t sumOf(const std::string& out, const std::regex& line) {
    int64_t sum = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        sum += std::stoll((*it)[1]);
    return sum;
}

struct SearchPass {
    // The number printed in the pass report. It is also the largest number of pages on each side
    // of a "Searching" line: with m = 2, pages 1 to 2 meet pages 3 to 4.
    int m;
    std::vector<std::string> lines;  // its "Searching" lines
};

struct LayoutCase {
    const char* name;
    int pages;
    std::vector<int> firstPassAfter;  // page counts of the "In Pass 1: After" lines
    // Complete expected lines in order, trailing space included; empty where no such line may
    // appear.
    std::vector<std::string> merging;
    std::vector<SearchPass> searching;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class VarodbReport : public ::testing::TestWithParam<LayoutCase> {};

// Checks the report from top to bottom: first pass, merging, searching, totals and closing lines.
// Times and search counts vary, so they are matched by pattern, while the text around them has to
// be exact.
TEST_P(VarodbReport, HasTheDatabaseToolLayout) {
    const LayoutCase& c = GetParam();
    // Equals the capacity passed to the tool, so each page is loaded in full and the database has
    // pages * perPage series.
    const int perPage = 6;
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(generate(dir, c.pages, perPage, 16, {"--seed", "4"}));
    const RunResult r =
        run(VARODB_BIN, {"--seed", "9", "db", std::to_string(c.pages), "16", "6"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string& out = r.out;

    // First pass: one line per pair of pages, every page loaded once, one distance per series
    // except the first reference itself.
    std::vector<std::string> after;
    for (int k : c.firstPassAfter)
        after.push_back("In Pass 1: After " + std::to_string(k) + " pages");
    std::vector<std::string> gotAfter;
    for (const auto& line : linesStartingWith(out, "In Pass 1: After "))
        gotAfter.push_back(line.substr(0, line.find(" : ")));
    EXPECT_EQ(gotAfter, after);
    const auto merge = out.find("SORTING : MERGING PHASE");
    // Has to be fatal: npos is the largest value of its type, so with no merging phase the test
    // loads < merge below would hold for any position.
    ASSERT_NE(merge, std::string::npos) << out;
    // Searched for as one string, so the three lines must be adjacent and in this order. Five
    // pages of 6 series give 5 page loads and 5 * 6 - 1 = 29 distance computations.
    const std::string loadsLine =
        "\nNumber of Page Loads : " + std::to_string(c.pages) +
        "\nNumber of Distance Computations : " + std::to_string(c.pages * perPage - 1) +
        "\nTime taken in the Pass 1 is ";
    const auto loads = out.find(loadsLine);
    EXPECT_TRUE(loads != std::string::npos && loads < merge) << out;

    EXPECT_EQ(linesStartingWith(out, "Merging "), c.merging);

    // Searching phase: each pass's lines, then its report with two blank lines after the count.
    const std::string num = R"(\d+\.\d{6})";
    // The pattern grows to describe the entire searching phase. Since regex_match has to consume
    // all of the text, a missing, extra or reordered line makes it fail.
    std::string pattern =
        quote("*********************   SEARCHING PHASE    ********************** \n\n");
    for (const SearchPass& p : c.searching) {
        for (const auto& line : p.lines)
            pattern += quote(line) + "\n";
        const std::string m = std::to_string(p.m);
        pattern += "\n\n\nIn " + m + " Pass : " + num +
                   R"( \d+ \d+ \nNumber of Page Loads : \d+\n)" +
                   R"(Number of Distance Computations : \d+\n\n\nTime taken in the Pass )" + m +
                   " is " + num + "\n\nTime taken in disk loading " + num + "\n\n\n";
    }
    pattern += "Time taken in searching is " + num +
               "\n\nTime taken in disk loading while searching is " + num + "\n\n\n";
    const auto search = out.find("*********************   SEARCHING PHASE");
    // The three line breaks searched for are the ones directly before the stars, so they fall
    // outside the extracted text. Those that end the pattern come before them, which means the
    // report has six in a row here.
    const auto finished = out.find("\n\n\n********************   FINISHED SEARCHING");
    ASSERT_TRUE(search != std::string::npos && finished != std::string::npos) << out;
    EXPECT_TRUE(std::regex_match(out.substr(search, finished - search), std::regex(pattern)))
        << out.substr(search, finished - search);

    // The totals add up the passes; the run closes with its time and a line of 71 '$'.
    const std::regex total(R"(\nTotal Page Loads (\d+)\nTotal Distance Computations (\d+)\n)");
    // The match keeps iterators into the searched string, so out must stay alive and unchanged
    // while t is in use.
    std::smatch t;
    ASSERT_TRUE(std::regex_search(out, t, total)) << out;
    // sumOf scans the whole output, so the counts of the first pass are part of the totals as well
    // as those of the searching passes.
    EXPECT_EQ(std::stoll(t[1]), sumOf(out, std::regex(R"(\nNumber of Page Loads : (\d+)\n)")));
    EXPECT_EQ(std::stoll(t[2]),
              sumOf(out, std::regex(R"(\nNumber of Distance Computations : (\d+)\n)")));
    // Takes the last occurrence, and the match below runs to the end of the output, so nothing may
    // be printed after the line of '$'.
    const auto tail = out.rfind("\nExecution time was ");
    ASSERT_NE(tail, std::string::npos) << out;
    EXPECT_TRUE(std::regex_match(
        out.substr(tail),
        std::regex("\nExecution time was " + num + "\n\n" + quote(std::string(71, '$')) + "\n\n")))
        << out.substr(tail);
}

// The pass number doubles while it is below the page count: 5 pages give passes 1, 2 and 4. Page 5
// has no partner in the first two and is only searched in pass 4, against pages 1 to 4. A single
// page still reports pass 1, but without a "Searching" line. Merging follows the same pairs from
// pass 2 on, so one or two pages have no "Merging" line.
INSTANTIATE_TEST_SUITE_P(
    Table, VarodbReport,
    ::testing::Values(LayoutCase{"OnePage", 1, {1}, {}, {{1, {}}}},
                      LayoutCase{"TwoPages", 2, {2}, {}, {{1, {"Searching 1 , 1 and 2 , 2 "}}}},
                      LayoutCase{"ThreePages",
                                 3,
                                 {2, 3},
                                 {"Merging 1 , 2 and 3 , 3 "},
                                 {{1, {"Searching 1 , 1 and 2 , 2 "}},
                                  {2, {"Searching 1 , 2 and 3 , 3 "}}}},
                      LayoutCase{"FivePages",
                                 5,
                                 {2, 4, 5},
                                 {"Merging 1 , 2 and 3 , 4 ", "Merging 1 , 4 and 5 , 5 "},
                                 {{1, {"Searching 1 , 1 and 2 , 2 ", "Searching 3 , 3 and 4 , 4 "}},
                                  {2, {"Searching 1 , 2 and 3 , 4 "}},
                                  {4, {"Searching 1 , 4 and 5 , 5 "}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that stops on a bad page file: exit status 1, standard output ending in `tail`.
struct FailCase {
    const char* name;
    // Added after "--seed 5", so these are the positional arguments alone.
    std::vector<std::string> args;
    int genPages;  // motifgen writes db1.txt ... of 5 series of 8 values first
    std::vector<std::pair<std::string, std::string>> files;  // then these are written
    std::string tail;
    const char* reached;  // printed before the failure
    // Must not occur anywhere in the output, which shows that the run stopped before that stage
    // and did not merely end with the right message.
    const char* notReached;
};

const std::string kBadInput = "ERROR : Invalid Input File!!!\n\n";
// Built from kBadInput, so it has to be defined after it: variables at namespace scope are
// initialised in the order of their definitions.
const std::string kNoSeries = "Page 1 holds no series to draw the references from\n" + kBadInput;
const std::string kNotFound = "ERROR : File not Found!!!\n\n";

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class VarodbFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(VarodbFailure, StopsWithExactMessage) {
    const FailCase& c = GetParam();
    ScratchDir dir;
    // With 0 pages the generator is not run at all, which leaves the directory without a db1.txt.
    if (c.genPages > 0) {
        ASSERT_NO_FATAL_FAILURE(generate(dir, c.genPages, 5, 8, {}));
    }
    // Comes after the generator so that a listed db file replaces the generated one of the same
    // name, while the other pages stay valid.
    for (const auto& [name, text] : c.files)
        testsupport::writeText(dir.str(name), text);
    std::vector<std::string> args{"--seed", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(VARODB_BIN, args, dir);
    EXPECT_EQ(r.status, 1);
    // Fatal, because the subtraction below is unsigned: output shorter than the tail would wrap
    // round to a huge position and substr would throw.
    ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
    EXPECT_NE(r.out.find(c.reached), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.notReached), std::string::npos) << r.out;
}

// Page 4 is missing in the first case, so the pair of pages 1 and 2 is still reported before the
// stop. A fault in page 2 prevents even that line. In the comma case 8 + 8 values come first, so
// "1,5" is value 17, counted over the whole page; in FirstPageOnlyPartial, 7 values fall one short
// of a series of 8.
INSTANTIATE_TEST_SUITE_P(
    Table, VarodbFailure,
    ::testing::Values(FailCase{"MissingPagePartWay",
                               {"db", "4", "8", "5"},
                               3,
                               {},
                               "\nCannot open database file db4.txt: No such file or directory\n" +
                                   kNotFound,
                               "In Pass 1: After 2 pages : ",
                               "After 4 pages"},
                      FailCase{"MissingFirstPage",
                               {"db", "2", "8", "5"},
                               0,
                               {},
                               "ALLOCATING MEMEORY   ********************** \n\n"
                               "Cannot open database file db1.txt: No such file or directory\n" +
                                   kNotFound,
                               "ALLOCATING",
                               "REFERENCES"},
                      FailCase{"EmptyFirstPage",
                               {"db", "2", "8", "5"},
                               2,
                               {{"db1.txt", ""}},
                               "\n" + kNoSeries,
                               "ALLOCATING",
                               "REFERENCES"},
                      FailCase{"FirstPageOnlyPartial",
                               {"db", "2", "8", "5"},
                               2,
                               {{"db1.txt", "1 2 3 4 5 6 7\n"}},
                               "\n" + kNoSeries,
                               "ALLOCATING",
                               "REFERENCES"},
                      FailCase{"WordInSecondPage",
                               {"db", "3", "8", "5"},
                               3,
                               {{"db2.txt", "1 2 3 abc 5 6 7 8\n"}},
                               "\nDatabase file db2.txt: value 4 is not a number\n" + kBadInput,
                               "FIRST PASS",
                               "In Pass 1"},
                      FailCase{"CommaInSecondPage",
                               {"db", "2", "8", "5"},
                               2,
                               {{"db2.txt", "1 2 3 4 5 6 7 8\n9 8 7 6 5 4 3 2\n1,5 2\n"}},
                               "\nDatabase file db2.txt: value 17 is not a number\n" + kBadInput,
                               "FIRST PASS",
                               "In Pass 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad command lines stop before anything is printed but the reason and the message.
TEST(VarodbCli, RejectsBadCommandLines) {
    const std::string argCount = "ERROR : Invalid Number of Arguments!!!\n\n";
    const std::string badArg = "ERROR : Invalid Argument!!!\n\n";
    // Supplies the closing quote for the text before it: "Invalid number of pages: '0" +
    // atLeastOne reads as one complete message.
    const std::string atLeastOne = "' (expected a whole number of at least 1)\n" + badArg;
    // Each entry pairs the arguments with the full expected output. An option behind the
    // positional arguments is counted as one of them, so it gives the argument count error and not
    // "Unknown option".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, argCount},
        {{"--seed", "5", "db", "2", "8"}, argCount},
        {{"--seed", "5", "db", "2", "8", "5", "5"}, argCount},
        {{"db", "2", "8", "5", "--seed", "5"}, argCount},  // options come first
        {{"--seed"}, "Option --seed needs a value\n" + argCount},
        {{"db", "2", "8", "5", "--temp"}, argCount},
        {{"--quick", "db", "2", "8", "5"}, "Unknown option --quick\n" + argCount},
        {{"--seed", "5", "db", "0", "8", "5"}, "Invalid number of pages: '0" + atLeastOne},
        {{"--seed", "5", "db", "abc", "8", "5"}, "Invalid number of pages: 'abc" + atLeastOne},
        {{"--seed", "5", "db", "2", "0", "5"}, "Invalid series length: '0" + atLeastOne},
        {{"--seed", "5", "db", "2", "abc", "5"}, "Invalid series length: 'abc" + atLeastOne},
        {{"--seed", "5", "db", "2", "8", "0"}, "Invalid page capacity: '0" + atLeastOne},
        {{"--seed", "5", "db", "2", "8", "abc"}, "Invalid page capacity: 'abc" + atLeastOne},
        {{"--seed", "abc", "db", "2", "8", "5"}, "Invalid seed: 'abc'\n" + badArg},
    };
    for (const auto& [args, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        // The directory holds no page files, so a tool that opened the database before checking
        // its arguments would print a different message.
        ScratchDir dir;
        const RunResult r = run(VARODB_BIN, args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, out);
    }
}

}  // namespace
