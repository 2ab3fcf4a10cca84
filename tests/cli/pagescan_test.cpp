// End-to-end tests of pagescan, the brute-force motif of a paged database: its output, its
// numbering across short and empty pages, and its failure paths. Agreement with brute force on
// generated databases is checked beside varodb's in varodb_test.cpp.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using testsupport::RunResult;
using testsupport::ScratchDir;

const std::string kBanners =
    "*********************   ALLOCATING MEMEORY   ********************** \n\n"
    "*********************  SORTING : FIRST PASS    ********************** \n\n";

// Series of 4 values: 0 rises, 1 alternates; page 2 is empty; page 3 holds a flat series and a
// falling one; page 4 a bump, a scaled copy of series 0 and a partial series.
const std::vector<std::pair<std::string, std::string>> kPages = {
    {"d1.txt", "1 2 3 4\n1 0 1 0\n"},
    {"d2.txt", ""},
    {"d3.txt", "7 7 7 7\n4 3 2 1\n"},
    {"d4.txt", "0 0 1 0\n10 20 30 40\n5 5\n"},
};

RunResult runPagescan(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    ScratchDir dir;
    for (const auto& [name, text] : files)
        testsupport::writeText(dir.str(name), text);
    std::vector<std::string> argv{PAGESCAN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, dir.str());
}

TEST(PagescanCli, NumbersSeriesCumulativelyAcrossPages) {
    struct Case {
        std::vector<std::string> args;
        std::string bsf;
    };
    const std::vector<Case> cases = {
        // Series 5 (page 4) is series 0 rescaled; the flat series 2 pairs with nothing.
        {{"d", "4", "4", "3"}, "bsf 0.000000 0 5\n"},
        // One series a page: rise (0), flat (1), bump (2).
        {{"d", "4", "4", "1"}, "bsf 2.436064 0 2\n"},
    };
    const std::regex time(R"(Execution time was \d+\.\d{6}\n)");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = runPagescan(c.args, kPages);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string head = kBanners + c.bsf;
        ASSERT_GE(r.out.size(), head.size()) << r.out;
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        EXPECT_TRUE(std::regex_match(r.out.substr(head.size()), time)) << r.out;
    }
}

TEST(PagescanCli, SingleSeriesEndsWithNoMotifFound) {
    const RunResult r = runPagescan({"d", "2", "4", "1"}, kPages);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanners +
                         "No two series both have shape and finite values\n"
                         "ERROR : No Motif Found!!!\n\n");
}

TEST(PagescanCli, StopsWithExactMessage) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> files;
        std::string out;
    };
    const std::string badArg = "ERROR : Invalid Argument!!!\n\n";
    const std::string atLeastOne = "' (expected a whole number of at least 1)\n" + badArg;
    const std::string argCount = "ERROR : Invalid Number of Arguments!!!\n\n";
    const std::string notFound = "ERROR : File not Found!!!\n\n";
    auto withBadPage2 = kPages;
    withBadPage2[1].second = "1 2 3 4\n1 0 x 0\n";
    const std::vector<Case> cases = {
        {{"d", "5", "4", "3"},
         kPages,
         kBanners + "Cannot open database file d5.txt: No such file or directory\n" + notFound},
        {{"e", "2", "4", "3"},
         kPages,
         kBanners + "Cannot open database file e1.txt: No such file or directory\n" + notFound},
        {{"d", "4", "4", "3"},
         withBadPage2,
         kBanners +
             "Database file d2.txt: value 7 is not a number\nERROR : Invalid Input File!!!\n\n"},
        {{"d", "4", "4"}, kPages, argCount},
        {{"d", "4", "4", "3", "3"}, kPages, argCount},
        {{"d", "0", "4", "3"}, kPages, "Invalid number of pages: '0" + atLeastOne},
        {{"d", "4", "abc", "3"}, kPages, "Invalid series length: 'abc" + atLeastOne},
        {{"d", "4", "4", "0"}, kPages, "Invalid page capacity: '0" + atLeastOne},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = runPagescan(c.args, c.files);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
