// The subsequence tool end to end: report layout, page structure, scratch files and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "motif/page_files.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::runProgram;

// Runs the program under test in `dir`, so a relative name such as s.txt or temp/p_1 means a file
// of that scratch directory. `args` is taken by value because the binary's path is put in front of
// it; callers pass only what follows the program name.
testsupport::RunResult runVarosub(const testsupport::ScratchDir& dir,
                                  std::vector<std::string> args) {
    args.insert(args.begin(), VAROSUB_BIN);
    return runProgram(args, dir.str());
}

// Every number of the report replaced by '#', so only its layout is compared.
std::string layout(const std::string& out) {
    // The pattern takes a sign, the digits and a fraction as one match, so both 7 and -12.345678
    // become a single '#'. An exponent is not part of it: 1e-05 would turn into "#e#" and no
    // longer fit the expected layout.
    return std::regex_replace(out, std::regex("-?[0-9]+(\\.[0-9]+)?"), "#");
}

// The lines of `out` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& out, const std::string& prefix) {
    // Order and duplicates are kept, so callers can index the result by pass. The lines come back
    // without their newline but with trailing spaces, which the expected strings therefore spell
    // out.
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

// 40 values with length 8 give 40 - 8 + 1 = 33 windows, so a capacity of 20 makes pages of 20 and
// 13. Two pages are the smallest input with a pair of pages to search, and they print no "Merging"
// line.
TEST(VarosubReport, LayoutOfATwoPageRun) {
    testsupport::ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(40, 4));
    const auto r = runVarosub(dir, {"--seed", "1", "s.txt", "40", "8", "20"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string banner = "*********************";
    // The whole of stdout is compared, so spelling, trailing spaces and blank lines count as part
    // of the format. Only numbers may vary, since timings and counts differ between runs.
    EXPECT_EQ(layout(r.out),
              banner + "   ALLOCATING MEMEORY   ********************** \n\n" + banner +
                  "   GENERATING REFERENCES   ********************** \n\n" + banner +
                  "  SORTING : FIRST PASS    ********************** \n\n"
                  "In Pass #: After # pages : # # # \n"
                  "Number of Page Loads : #\n"
                  "Number of Distance Computations : #\n"
                  "Time taken in the Pass # is #\n\n"
                  "Time taken in disk loading #\n\n\n" +
                  banner +
                  "   SORTING : MERGING PHASE    ********************** \n\n"
                  "Time taken in the merging phase is #\n\n"
                  "Time taken in disk loading while Merging is #\n\n\n" +
                  banner +
                  "   SEARCHING PHASE    ********************** \n\n"
                  "Searching # , # and # , # \n"
                  "\n\n\nIn # Pass : # # # \n"
                  "Number of Page Loads : #\n"
                  "Number of Distance Computations : #\n"
                  "Time taken in the Pass # is #\n\n"
                  "Time taken in disk loading #\n\n\n"
                  "Time taken in searching is #\n\n"
                  "Time taken in disk loading while searching is #\n\n\n"
                  "\n\n\n********************   FINISHED SEARCHING    ********************** \n\n"
                  "Motif Distance : #\nLocation # : #\nLocation # : #\n\n"
                  "Total Page Loads #\n"
                  "Total Distance Computations #\n"
                  "Execution time was #\n\n" +
                  std::string(33, '%') + "\n\n");
    // The seed is reported on stderr, which keeps it out of the layout compared above.
    EXPECT_NE(r.err.find("Reference seed: 1"), std::string::npos);
}

TEST(VarosubReport, PassesAndCountsOfFivePages) {
    testsupport::ScratchDir dir;
    // 5 * 20 windows of 8 values.
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(107, 5));
    // 107 - 8 + 1 = 100 windows fill five pages of 20 exactly. An odd number of pages leaves the
    // last one without a partner until the final pass.
    const auto r = runVarosub(dir, {"--seed", "2", "s.txt", "107", "8", "20"});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto firstPass = linesStarting(r.out, "In Pass 1: After");
    // Must stop the test on a mismatch, because the loop below indexes three lines.
    ASSERT_EQ(firstPass.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        // Progress is printed after every second page and after the last: k = 0, 1, 2 give 2, 4
        // and 5 pages. The three numbers that end each line are not compared.
        const std::string pages = std::to_string(k < 2 ? 2 * k + 2 : 5);
        EXPECT_EQ(firstPass[k].rfind("In Pass 1: After " + pages + " pages : ", 0), 0u);
    }
    // Merging starts from runs of two pages, 1-2 and 3-4. Page 5 sits out that pass and joins in
    // the next, as the run 5 , 5.
    EXPECT_EQ(linesStarting(r.out, "Merging"),
              (std::vector<std::string>{"Merging 1 , 2 and 3 , 4 ", "Merging 1 , 4 and 5 , 5 "}));
    // The search has one level more than the merge: it first pairs single pages, then follows the
    // same ranges as the merge passes.
    EXPECT_EQ(
        linesStarting(r.out, "Searching"),
        (std::vector<std::string>{"Searching 1 , 1 and 2 , 2 ", "Searching 3 , 3 and 4 , 4 ",
                                  "Searching 1 , 2 and 3 , 4 ", "Searching 1 , 4 and 5 , 5 "}));
    // First pass: every page once, every object against reference 0 but reference 0 itself;
    // a merge pass loads every page it merges.
    const auto loads = linesStarting(r.out, "Number of Page Loads");
    const auto dists = linesStarting(r.out, "Number of Distance Computations");
    ASSERT_GE(loads.size(), 3u);
    // The counts are in output order: entry 0 is the first pass, entries 1 and 2 the merge passes.
    // The first merge loads 4 pages because page 5 is not in it, the second all 5.
    EXPECT_EQ(loads[0], "Number of Page Loads : 5");
    EXPECT_EQ(dists[0], "Number of Distance Computations : 99");
    EXPECT_EQ(loads[1], "Number of Page Loads : 4");
    EXPECT_EQ(loads[2], "Number of Page Loads : 5");
}

TEST(VarosubPages, PageSizesFollowTheCapacity) {
    testsupport::ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(1000, 6));
    const auto r = runVarosub(dir, {"--seed", "3", "s.txt", "1000", "100", "300"});
    ASSERT_EQ(r.status, 0) << r.out;
    // 1000 - 100 + 1 = 901 windows: three full pages of 300 and a last page holding a single
    // window.
    const int64_t sizes[] = {300, 300, 300, 1};
    for (int p = 1; p <= 4; ++p) {
        // A page file holds 100 values of 8 bytes per window, so 240000 bytes for a full page and
        // 800 for the last. The p_desc file beside it has 8 bytes per window: 2400 and 8.
        EXPECT_EQ(fs::file_size(dir.str("temp/p_" + std::to_string(p))), sizes[p - 1] * 100 * 8u);
        EXPECT_EQ(fs::file_size(dir.str("temp/p_desc_" + std::to_string(p))), sizes[p - 1] * 8u);
    }
    EXPECT_FALSE(fs::exists(dir.str("temp/p_5")));
    // 901 windows less the reference itself. The newline in the pattern keeps a longer number such
    // as 9001 from matching.
    EXPECT_NE(r.out.find("Number of Distance Computations : 900\n"), std::string::npos);
    // The reference file: 8 lines of 100 six-decimal numbers, each followed by a space.
    const std::string refs = testsupport::readText(dir.str("temp/ref.txt"));
    const std::string number = "-?[0-9]+\\.[0-9]{6} ";
    // The parentheses make one line a group, so that {8} repeats the line and not just its
    // newline. regex_match has to cover the entire file, which also rules out a ninth line.
    std::string line = "(";
    for (int k = 0; k < 100; ++k)
        line += number;
    line += "\n)";
    EXPECT_TRUE(std::regex_match(refs, std::regex(line + "{8}")));
}

TEST(VarosubScratch, ScratchDirectoryIsCreatedAndLocked) {
    testsupport::ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(60, 7));
    auto r = runVarosub(dir, {"--temp", "work/scratch", "s.txt", "60", "8", "20"});
    ASSERT_EQ(r.status, 1) << r.out;  // work/ is missing: only the last level is created
    EXPECT_NE(r.out.find("Cannot create scratch directory work/scratch: No such file"),
              std::string::npos);
    fs::create_directory(dir.str("work"));
    r = runVarosub(dir, {"--temp", "work/scratch", "s.txt", "60", "8", "20"});
    ASSERT_EQ(r.status, 0) << r.out;
    // 53 windows at 20 to a page need three pages, so p_3 is the last one written.
    EXPECT_TRUE(fs::exists(dir.str("work/scratch/p_3")));
    {
        // Held by the test's own process while the program runs in another, so the lock has to
        // work between processes. It is taken through the path from `dir.str` while the program is
        // given the relative name, and the block's end releases it.
        motif::ScratchDir held(dir.str("work/scratch"));
        r = runVarosub(dir, {"--temp", "work/scratch", "s.txt", "60", "8", "20"});
        EXPECT_EQ(r.status, 1);
        // Compares from the message to the end of stdout, so nothing may be printed after it.
        EXPECT_EQ(r.out.substr(r.out.find("Scratch")),
                  "Scratch directory work/scratch is in use by another run\n"
                  "ERROR : Can't create Output File!!!\n\n");
    }
}

struct FailCase {
    const char* name;
    std::vector<std::string> args;
    std::string tail;  // the end of stdout
};

// GoogleTest finds this through the argument's namespace and shows the case name in failure
// messages.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class VarosubFails : public ::testing::TestWithParam<FailCase> {};

// Each case gets a fresh directory with the same three files, and its arguments decide which of
// them matter.
TEST_P(VarosubFails, StopsWithTheMessageAndNoMotif) {
    const FailCase& c = GetParam();
    testsupport::ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(100, 8));
    // Six tokens over two lines; "five" is the fifth, and values are counted from 1 across lines,
    // hence "value 5" in the BadToken message.
    testsupport::writeText(dir.str("bad.txt"), "1 2 3\n4 five 6\n");
    // An empty regular file, for the case that names it as the scratch directory.
    testsupport::writeText(dir.str("file"), "");
    const auto r = runVarosub(dir, c.args);
    EXPECT_EQ(r.status, 1);
    // Without this, a shorter output would make the unsigned subtraction below wrap around.
    ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
    EXPECT_EQ(r.out.find("Motif Distance"), std::string::npos);
}

// Apart from TooFewArguments, each tail is a specific message followed by the general ERROR line.
// The names become test name suffixes, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, VarosubFails,
    ::testing::Values(
        FailCase{
            "TooFewArguments", {"s.txt", "100", "8"}, "ERROR : Invalid Number of Arguments!!!\n\n"},
        FailCase{"UnknownOption",
                 {"--quick", "s.txt", "100", "8", "10"},
                 "Unknown option --quick\nERROR : Invalid Number of Arguments!!!\n\n"},
        FailCase{"BadMemorySize",
                 {"--fast", "--memory", "2Q", "s.txt", "100", "8", "10"},
                 "Invalid memory size: '2Q' (expected bytes or a size such as 512M or 2G)\n"
                 "ERROR : Invalid Argument!!!\n\n"},
        FailCase{"ZeroCapacity",
                 {"s.txt", "100", "8", "0"},
                 "Invalid page capacity: '0' (expected a whole number of at least 1)\n"
                 "ERROR : Invalid Argument!!!\n\n"},
        FailCase{"TrailingJunk",
                 {"s.txt", "100x", "8", "10"},
                 "Invalid number of values: '100x' (expected a whole number of at least 1)\n"
                 "ERROR : Invalid Argument!!!\n\n"},
        FailCase{"LengthAboveValues",
                 {"s.txt", "100", "101", "10"},
                 "Invalid subsequence length: 101 is above the number of values 100\n"
                 "ERROR : Invalid Argument!!!\n\n"},
        FailCase{"MissingSeries",
                 {"none.txt", "100", "8", "10"},
                 "Cannot open series file none.txt: No such file or directory\nERROR : File not "
                 "Found!!!\n\n"},
        FailCase{"ShortSeries",
                 {"s.txt", "150", "8", "10"},
                 "Series file s.txt holds 100 values, expected 150\n"
                 "ERROR : Invalid Input File!!!\n\n"},
        FailCase{"BadToken",
                 {"bad.txt", "6", "2", "10"},
                 "Series file bad.txt: value 5 is not a number\nERROR : Invalid Input File!!!\n\n"},
        FailCase{"ScratchIsAFile",
                 {"--temp", "file", "s.txt", "100", "8", "10"},
                 "Cannot use scratch directory file: Not a directory\n"
                 "ERROR : Can't create Output File!!!\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
