// One search over the processes of an MPI run: the same motif as brute force and as one process,
// for 1 to 4 processes; a process that fails ends the run without a motif.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "motif/distance.h"
#include "support.h"

#if defined(MPIRUN_BIN)

namespace {

using testsupport::Motif;
using testsupport::RunResult;
using testsupport::ScratchDir;

// `argv` run by `ranks` processes (as root, Open MPI needs to be told that this is intended).
RunResult mpirun(int ranks, std::vector<std::string> argv, const ScratchDir& dir) {
    argv.insert(argv.begin(), {MPIRUN_BIN, "--oversubscribe", "--allow-run-as-root", "--bind-to",
                               "none", "-np", std::to_string(ranks)});
    return testsupport::runProgram(argv, dir.str());
}

// The pair of the report's last lines, lower location first; nullopt-like `parsed` false.
struct Found {
    bool parsed = false;
    Motif m{};
};
Found parseReport(const std::string& out) {
    Found f;
    const auto at = out.find("Motif Distance : ");
    long long a = 0, b = 0;
    if (at != std::string::npos &&
        std::sscanf(out.c_str() + at, "Motif Distance : %lf\nLocation 1 : %lld\nLocation 2 : %lld",
                    &f.m.distance, &a, &b) == 3) {
        f.parsed = true;
        f.m.loc1 = std::min(a, b);
        f.m.loc2 = std::max(a, b);
    }
    return f;
}

void expectMotif(const RunResult& r, const Motif& want, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Found got = parseReport(r.out);
    ASSERT_TRUE(got.parsed) << r.out;
    // One report, from the first process only.
    EXPECT_EQ(r.out.find("Motif Distance"), r.out.rfind("Motif Distance")) << r.out;
    EXPECT_NEAR(got.m.distance, want.distance, 1e-6);
    EXPECT_EQ(got.m.loc1, want.loc1);
    EXPECT_EQ(got.m.loc2, want.loc2);
}

struct SeriesCase {
    const char* name;
    int64_t n;
    int L;
    int64_t cap;
    std::vector<std::pair<int64_t, int64_t>> copies;  // (from, to): exact copies of a window
    bool noise = false;                               // white noise: no bound prunes
};

// Brute force gives the distance; the pair must be the one the tie rule picks (the smallest
// locations), so the cases either tie exactly or have one closest pair.
TEST(MpiSeries, SameMotifAsBruteForceForEveryProcessCount) {
    const std::vector<SeriesCase> cases = {
        {"OnePage", 300, 16, 300, {}},
        {"TwoPages", 300, 16, 143, {}},
        {"FivePages", 300, 16, 57, {}},
        {"PagesOfOneObject", 60, 8, 1, {}},
        {"CapacityBelowLength", 200, 16, 5, {}},
        {"ThreeCopiesTie", 400, 16, 26, {{0, 240}, {0, 130}}},
        {"WhiteNoise", 1000, 32, 150, {}, true},
    };
    for (const SeriesCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto v = testsupport::randomWalk(c.n, 11);
        if (c.noise)
            for (int64_t k = c.n - 1; k > 0; --k)
                v[k] -= v[k - 1];
        for (const auto& [from, to] : c.copies)
            for (int k = 0; k < c.L; ++k)
                v[to + k] = v[from + k];
        testsupport::writeSeries(dir.str("s.txt"), v);
        const auto w = testsupport::windows(v, c.L);
        const Motif want = testsupport::bruteForce(w, c.L);
        const std::vector<std::string> tail{"s.txt", std::to_string(c.n), std::to_string(c.L),
                                            std::to_string(c.cap)};
        for (const char* search : {"classic", "fast", "disk"}) {
            for (int ranks : {1, 2, 3, 4}) {
                std::vector<std::string> args{VAROSUB_BIN, "--seed", "5", "--threads", "2"};
                if (std::string(search) == "fast")
                    args.push_back("--fast");
                if (std::string(search) == "disk")  // summaries on disk, cells taken on demand
                    args.insert(args.end(), {"--fast", "--memory", "1"});
                args.insert(args.end(), tail.begin(), tail.end());
                expectMotif(mpirun(ranks, args, dir), want,
                            std::string(search) + " on " + std::to_string(ranks) + " processes");
            }
        }
    }
}

TEST(MpiDatabase, SameMotifAsBruteForceWithEmptyAndOddPages) {
    struct Case {
        const char* name;
        int pages, cap;
        const char* sizes;
    };
    for (const Case& c : {Case{"OddPagesWithEmptyOnes", 7, 6, "6,0,0,6,0,6,3"},
                          Case{"OnePage", 1, 20, "20"}, Case{"EvenPages", 4, 8, "8,8,8,8"}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const int L = 16;
        const auto gen = testsupport::runProgram(
            {MOTIFGEN_BIN, "pages", "db", std::to_string(c.pages), std::to_string(c.cap),
             std::to_string(L), "--sizes", c.sizes, "--seed", "4"},
            dir.str());
        ASSERT_EQ(gen.status, 0) << gen.err;
        std::vector<std::vector<double>> objects;
        for (int p = 1; p <= c.pages; ++p) {
            std::istringstream in(
                testsupport::readText(dir.str("db" + std::to_string(p) + ".txt")));
            std::vector<double> values;
            for (double x; in >> x;)
                values.push_back(x);
            for (size_t s = 0; s < std::min<size_t>(values.size() / L, c.cap); ++s)
                objects.push_back(testsupport::normalized(&values[s * L], L));
        }
        const Motif want = testsupport::bruteForce(objects, 1);
        for (const char* search : {"classic", "fast", "disk"})
            for (int ranks : {1, 2, 3, 4}) {
                std::vector<std::string> args{VARODB_BIN, "--seed", "2", "--threads", "2"};
                if (std::string(search) == "fast")
                    args.push_back("--fast");
                if (std::string(search) == "disk")  // the rows and summaries on disk
                    args.insert(args.end(), {"--fast", "--memory", "1"});
                args.insert(args.end(), {"db", std::to_string(c.pages), std::to_string(L),
                                         std::to_string(c.cap)});
                expectMotif(mpirun(ranks, args, dir), want,
                            std::string(search) + " on " + std::to_string(ranks) + " processes");
            }
    }
}

// The top three motifs of the front end on a series and on a database, as JSON from the first
// process only.
TEST(MpiFrontEnd, TopMotifsMatchOneProcess) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(3000, 8));
    const auto gen = testsupport::runProgram(
        {MOTIFGEN_BIN, "db", "d.txt", "900", "24", "--seed", "6"}, dir.str());
    ASSERT_EQ(gen.status, 0) << gen.err;
    for (const auto& input : {std::vector<std::string>{"series", "s.txt", "-L", "32"},
                              std::vector<std::string>{"db", "d.txt"}}) {
        std::string first;
        for (const char* search : {"classic", "fast", "disk"})
            for (int ranks : {1, 3}) {
                SCOPED_TRACE(input[0] + " " + search + " on " + std::to_string(ranks));
                std::vector<std::string> args{MOTIF_BIN};
                args.insert(args.end(), input.begin(), input.end());
                const bool disk = std::string(search) == "disk";  // summaries on disk
                args.insert(args.end(),
                            {"--top", "3", "--search", disk ? "fast" : search, "--memory",
                             disk ? "1" : "1G", "--capacity", "170", "--threads", "2", "--seed",
                             "1", "--json", "-q", "--temp", "scratch"});
                const RunResult r = mpirun(ranks, args, dir);
                ASSERT_EQ(r.status, 0) << r.out << r.err;
                const auto motifs = r.out.find("\"motifs\"");
                ASSERT_NE(motifs, std::string::npos) << r.out;
                EXPECT_EQ(motifs, r.out.rfind("\"motifs\"")) << "one document";
                const std::string list = r.out.substr(motifs, r.out.find(']', motifs) - motifs);
                if (first.empty())
                    first = list;
                EXPECT_EQ(list, first);
            }
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "scratch"));
    }
}

// A process that cannot read its input, or cannot write a page, ends every process: exit 1,
// its error, no motif.
TEST(MpiFailure, OneFailingProcessEndsTheRunWithoutAMotif) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), testsupport::randomWalk(4000, 3));
    struct Case {
        const char* name;
        const char* onRankOne;  // shell line run by the second process before the program
        const char* input;      // its input
        const char* error;
    };
    for (const Case& c : {Case{"MissingInput", "", "missing.txt", "missing.txt"},
                          Case{"WriteError", "ulimit -f 1;", "s.txt", "File too large"}}) {
        SCOPED_TRACE(c.name);
        const std::string line = std::string("if [ \"$OMPI_COMM_WORLD_RANK\" = 1 ]; then ") +
                                 c.onRankOne + " exec \"$0\" --temp t --seed 1 " + c.input +
                                 " 4000 32 100; else exec \"$0\" --temp t " +
                                 "--seed 1 s.txt 4000 32 100; fi";
        const RunResult r = mpirun(3, {"/bin/sh", "-c", line, VAROSUB_BIN}, dir);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("Motif Distance"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

}  // namespace

#endif
