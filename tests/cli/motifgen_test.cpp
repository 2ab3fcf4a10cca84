/*
 * Runs the MOTIFGEN_BIN program and checks the text files it writes, its exit status and its
 * messages. Each test makes its own scratch directory, starts the program there through motifgen,
 * and parses the output back into rows of doubles. The expected values come from
 * testsupport::randomWalk with the same seed, or from another output file that must hold the same
 * series. Many comparisons are for exact equality, so the text must carry enough digits for a
 * double to survive being written and read again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// The program gets the scratch directory along with its arguments, so a test passes a bare name
// such as s.txt and reads the result at dir.str("s.txt").
testsupport::RunResult motifgen(const testsupport::ScratchDir& dir,
                                const std::vector<std::string>& args) {
    std::vector<std::string> argv = {MOTIFGEN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, dir.str());
}

// One row per line, values as written.
Rows readRows(const std::string& path) {
    Rows rows;
    std::istringstream in(testsupport::readText(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<double> row;
        const char* p = line.c_str();
        // strtod skips leading blanks itself and leaves end equal to p when no number follows,
        // which ends the row. A blank line therefore still adds an empty row, and the row counts
        // checked by the tests include it.
        for (char* end;; p = end) {
            const double v = std::strtod(p, &end);
            if (end == p)
                break;
            row.push_back(v);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<double> column(const Rows& rows) {
    std::vector<double> v;
    for (const auto& r : rows) {
        EXPECT_EQ(r.size(), 1u);
        // The size check above does not stop the test, so at() is used: on an empty row it throws
        // instead of reading past the end.
        v.push_back(r.at(0));
    }
    return v;
}

TEST(MotifgenOutput, SeriesIsTheSeededRandomWalk) {
    testsupport::ScratchDir dir;
    const auto r = motifgen(dir, {"series", "s.txt", "1000", "--seed", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(column(readRows(dir.str("s.txt"))), testsupport::randomWalk(1000, 7));
}

TEST(MotifgenOutput, SameSeedSameBytesOtherSeedOtherBytes) {
    testsupport::ScratchDir dir;
    // The "%" holds the place of the output name, which is always element 1 and is replaced for
    // each run.
    const std::vector<std::vector<std::string>> modes = {
        {"series", "%", "500"}, {"db", "%", "20", "30"}, {"pages", "%", "2", "3", "10"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode[0]);
        std::string text[3];
        // Runs 0 and 1 share a seed and must agree byte for byte; run 2 must differ.
        const char* seeds[] = {"5", "5", "6"};
        for (int k = 0; k < 3; ++k) {
            auto args = mode;
            args[1] = "run" + std::to_string(k) + "_";
            args.insert(args.end(), {"--seed", seeds[k], "--plant", "1:3", "--noise", "0.1"});
            // A plant in a single series needs a window length; without one the program rejects
            // the arguments.
            if (mode[0] == "series")
                args.insert(args.end(), {"--window", "8"});
            ASSERT_EQ(motifgen(dir, args).status, 0);
            // For pages the name is a prefix. With 3 series a page, page 2 holds series 3 to 5, so
            // the file compared includes the noisy copy planted at 3.
            const std::string file = mode[0] == "pages" ? args[1] + "2.txt" : args[1];
            text[k] = testsupport::readText(dir.str(file));
        }
        // Two empty files would also compare equal.
        EXPECT_FALSE(text[0].empty());
        EXPECT_EQ(text[0], text[1]);
        EXPECT_NE(text[0], text[2]);
    }
}

TEST(MotifgenOutput, PagesHoldTheDbSeriesInPageOrder) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "data");
    ASSERT_EQ(motifgen(dir, {"db", "all.txt", "7", "12", "--seed", "3"}).status, 0);
    const Rows all = readRows(dir.str("all.txt"));
    ASSERT_EQ(all.size(), 7u);
    for (const auto& row : all)
        EXPECT_EQ(row.size(), 12u);

    const struct {
        std::vector<std::string> extra;
        // Expected rows in each page. A --sizes list overrides the 2 per page given as an
        // argument, and a page of size 0 must still exist as a file.
        std::vector<size_t> sizes;
    } cases[] = {
        {{}, {2, 2, 2}},
        {{"--sizes", "3,0,4,0"}, {3, 0, 4, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {
            "pages", "data/db_", std::to_string(c.sizes.size()), "2", "12", "--seed", "3"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(motifgen(dir, args).status, 0);
        // Runs on across the pages: with sizes 3,0,4,0 the third page starts at row 3 of the
        // single file.
        size_t next = 0;
        for (size_t p = 0; p < c.sizes.size(); ++p) {
            const std::string name = "data/db_" + std::to_string(p + 1) + ".txt";
            ASSERT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
            const Rows page = readRows(dir.str(name));
            ASSERT_EQ(page.size(), c.sizes[p]) << name;
            for (const auto& row : page)
                EXPECT_EQ(row, all.at(next++)) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(
            dir.path() / ("data/db_" + std::to_string(c.sizes.size() + 1) + ".txt")));
        // Pages left from the first case would satisfy the existence checks of the second.
        std::filesystem::remove_all(dir.path() / "data");
        std::filesystem::create_directory(dir.path() / "data");
    }
}

TEST(MotifgenEdits, PlantCopiesExactlyOrWithinNoise) {
    testsupport::ScratchDir dir;
    for (const char* noise : {"0", "0.01"}) {
        SCOPED_TRACE(std::string("noise ") + noise);
        const double e = std::atof(noise);
        auto r = motifgen(dir, {"series", "s.txt", "400", "--window", "16", "--plant", "30:300",
                                "--noise", noise, "--verbose"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("30"), std::string::npos);
        EXPECT_NE(r.out.find("300"), std::string::npos);
        const auto s = column(readRows(dir.str("s.txt")));
        // No seed was passed, so this also fixes the default seed as 1.
        const auto walk = testsupport::randomWalk(400, 1);
        for (int i = 0; i < 16; ++i) {
            EXPECT_LE(std::abs(s[300 + i] - walk[30 + i]), e) << i;
            // With noise every copied value must really change; without it none may.
            EXPECT_EQ(s[300 + i] == walk[30 + i], e == 0) << i;
        }
        // The window covers 300 to 315, so its neighbours on both sides must keep their walk
        // values.
        EXPECT_EQ(s[299], walk[299]);
        EXPECT_EQ(s[316], walk[316]);

        // Series 1 of page 1 onto series 0 of page 3.
        r = motifgen(dir, {"pages", "p", "3", "4", "10", "--plant", "1:8", "--noise", noise});
        ASSERT_EQ(r.status, 0) << r.err;
        // Series are numbered across pages: with 4 a page, number 8 comes after two full pages and
        // is the first row of p3.txt.
        const Rows first = readRows(dir.str("p1.txt")), third = readRows(dir.str("p3.txt"));
        for (int i = 0; i < 10; ++i) {
            EXPECT_LE(std::abs(third[0][i] - first[1][i]), e) << i;
            EXPECT_EQ(third[0][i] == first[1][i], e == 0) << i;
        }
        EXPECT_NE(third[1], first[1]);
    }
}

TEST(MotifgenEdits, FlatMakesConstantStretches) {
    testsupport::ScratchDir dir;
    // The pair is start:length, so 40:10 holds points 40 to 49 at the value of point 40.
    ASSERT_EQ(motifgen(dir, {"series", "s.txt", "100", "--flat", "40:10"}).status, 0);
    const auto s = column(readRows(dir.str("s.txt")));
    const auto walk = testsupport::randomWalk(100, 1);
    for (int i = 40; i < 50; ++i)
        EXPECT_EQ(s[i], walk[40]) << i;
    EXPECT_EQ(s[39], walk[39]);
    EXPECT_EQ(s[50], walk[50]);

    // For a database the pair counts whole series: 2:3 flattens series 2, 3 and 4, and the others
    // must still vary.
    ASSERT_EQ(motifgen(dir, {"db", "d.txt", "6", "8", "--flat", "2:3"}).status, 0);
    const Rows rows = readRows(dir.str("d.txt"));
    for (int j = 0; j < 6; ++j) {
        const bool flat = rows[j] == std::vector<double>(8, rows[j][0]);
        EXPECT_EQ(flat, j >= 2 && j < 5) << "series " << j;
    }
}

TEST(MotifgenEdits, ScaledCopyKeepsItsShape) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(motifgen(dir, {"db", "d.txt", "4", "32", "--plant", "0:3", "--scale", "3"}).status,
              0);
    const Rows rows = readRows(dir.str("d.txt"));
    // The raw rows must differ, or the near-zero distance after normalizing would not show that
    // scaling took place.
    EXPECT_NE(rows[3], rows[0]);
    const auto a = testsupport::normalized(rows[0].data(), 32);
    const auto b = testsupport::normalized(rows[3].data(), 32);
    EXPECT_LT(testsupport::exactDistance(a, b), 1e-6);
}

TEST(MotifgenErrors, BadUsageExitsTwoAndUnwritableOutputExitsOne) {
    testsupport::ScratchDir dir;
    // Several entries sit just past a limit: window 4 at 7 and a flat stretch of 3 at 8 both end
    // at 11 in a series of 10, and series 5 does not exist among 5 numbered from 0.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"sequence", "s.txt", "10"},
        {"series", "s.txt"},
        {"series", "s.txt", "10", "11"},
        {"series", "s.txt", "0"},
        {"series", "s.txt", "ten"},
        {"series", "s.txt", "10", "--plant", "1:2"},  // no --window
        {"series", "s.txt", "10", "--window", "4", "--plant", "7:0"},
        {"series", "s.txt", "10", "--flat", "8:3"},
        {"series", "s.txt", "10", "--seed"},
        {"series", "s.txt", "10", "--colour", "red"},
        {"db", "d.txt", "5", "4", "--plant", "1-2"},
        {"db", "d.txt", "5", "4", "--plant", "1:5"},
        {"db", "d.txt", "5", "4", "--noise", "-1"},
        {"db", "d.txt", "5", "4", "--sizes", "1,2"},
        {"pages", "p", "3", "2", "4", "--sizes", "1,2"},
        {"pages", "p", "2", "2", "4", "--sizes", "1,x"},
        {"pages", "p", "2", "0", "4"},
    };
    for (const auto& args : bad) {
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        const auto r = motifgen(dir, args);
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << line;
        EXPECT_EQ(r.out, "") << line;
    }
    // Arguments must be rejected before any output file is created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // These arguments are valid, but the directory does not exist, so the failure is reported as
    // status 1 with the name of the first page.
    const auto r = motifgen(dir, {"pages", "missing/db_", "2", "2", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing/db_1.txt"), std::string::npos) << r.err;
}

}  // namespace
