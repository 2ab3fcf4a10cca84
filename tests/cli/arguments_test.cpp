// The numeric arguments of every program, rejected by one rule: a whole decimal number of at
// least 1 (ints bounded by INT32_MAX), else code 8 naming the argument, and nothing run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// Runs each program with one numeric argument at a time replaced by a bad text, the rest of its
// command line left valid, and compares the exit status and the whole output with the message
// expected. Program pairs a working command line with the places of its numbers, and the Bad table
// pairs each text with its reason. The runs share one scratch directory, so the input files are
// written once, before the loops.
struct Program {
    const char* bin;
    std::vector<std::string> args;  // a valid command line; numeric arguments are replaced
    struct Numeric {
        size_t at;         // index in args
        const char* name;  // as the message names it
        bool isInt;        // bounded by INT32_MAX
    };
    std::vector<Numeric> numeric;
};

TEST(Arguments, EveryNumericArgumentOfEveryProgramFollowsOneRule) {
    const std::vector<Program> programs = {
        {VAROSUB_BIN,
         {"--seed", "1", "s.txt", "40", "8", "10"},
         {{3, "number of values", false},
          {4, "subsequence length", true},
          {5, "page capacity", false}}},
        {VARODB_BIN,
         {"--seed", "1", "db", "1", "4", "3"},
         {{3, "number of pages", false}, {4, "series length", true}, {5, "page capacity", false}}},
        {PAGESCAN_BIN,
         {"db", "1", "4", "3"},
         {{1, "number of pages", false}, {2, "series length", true}, {3, "page capacity", false}}},
        {SLIDESCAN_BIN,
         {"s.txt", "40", "8"},
         {{1, "number of values", false}, {2, "subsequence length", true}}},
        {FLATSCAN_BIN,
         {"s.txt", "4", "10"},
         {{1, "number of time series", false}, {2, "time series length", true}}},
    };
    struct Bad {
        const char* text;
        const char* why;
        bool intOnly;
    };
    // 99999999999999999999 is beyond 64 bits, so the arguments not bounded as ints must refuse it
    // too, while 2147483648 is INT32_MAX + 1 and is tried on int arguments alone. 12x would pass
    // as 12 in a parser that stops at the first character that is no digit.
    const std::vector<Bad> bad = {
        {"0", "expected a whole number of at least 1", false},
        {"-3", "expected a whole number of at least 1", false},
        {"abc", "expected a whole number of at least 1", false},
        {"12x", "expected a whole number of at least 1", false},
        {"", "expected a whole number of at least 1", false},
        {"99999999999999999999", "too large", false},
        {"2147483648", "too large", true},
    };
    testsupport::ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(40, 1));
    testsupport::writeText(dir.str("db1.txt"), "1 2 3 4\n4 3 1 2\n");
    for (const Program& p : programs) {
        for (const auto& n : p.numeric) {
            for (const Bad& b : bad) {
                if (b.intOnly && !n.isInt)
                    continue;
                std::vector<std::string> argv{p.bin};
                argv.insert(argv.end(), p.args.begin(), p.args.end());
                // argv[0] is the program, hence the 1: index 3 in args, the 40 of the first entry,
                // is argv[4].
                argv[1 + n.at] = b.text;
                SCOPED_TRACE(testing::PrintToString(argv));
                const auto r = testsupport::runProgram(argv, dir.str());
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, std::string("Invalid ") + n.name + ": '" + b.text + "' (" + b.why +
                                     ")\nERROR : Invalid Argument!!!\n\n");
            }
        }
        // The valid command line itself runs.
        std::vector<std::string> argv{p.bin};
        // Shows that the refusals above come from the replaced text and not from the rest of the
        // line.
        argv.insert(argv.end(), p.args.begin(), p.args.end());
        EXPECT_EQ(testsupport::runProgram(argv, dir.str()).status, 0)
            << testing::PrintToString(argv);
    }
}

}  // namespace
