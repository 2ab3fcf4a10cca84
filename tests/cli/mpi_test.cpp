// One search over the processes of an MPI run: the same motif as brute force and as one process,
// for 1 to 4 processes; a process that fails ends the run without a motif.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/npy.h"
#include "motif/distance.h"
#include "motif/output_files.h"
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

// The exactness tables run once for each process count, each count its own test.
class ProcessCount : public testing::TestWithParam<int> {};

std::string processesName(const testing::TestParamInfo<int>& info) {
    return std::to_string(info.param) + (info.param == 1 ? "Process" : "Processes");
}

class MpiSeries : public ProcessCount {};
class MpiDatabase : public ProcessCount {};
class MpiJoin : public ProcessCount {};

INSTANTIATE_TEST_SUITE_P(ProcessCounts, MpiSeries, testing::Values(1, 2, 3, 4), processesName);
INSTANTIATE_TEST_SUITE_P(ProcessCounts, MpiDatabase, testing::Values(1, 2, 3, 4), processesName);
INSTANTIATE_TEST_SUITE_P(ProcessCounts, MpiJoin, testing::Values(1, 2, 3, 4), processesName);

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
TEST_P(MpiSeries, SameMotifAsBruteForce) {
    const int ranks = GetParam();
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
            std::vector<std::string> args{VAROSUB_BIN, "--seed", "5", "--threads", "2"};
            if (std::string(search) == "fast")
                args.push_back("--fast");
            if (std::string(search) == "disk")  // summaries on disk, cells taken on demand
                args.insert(args.end(), {"--fast", "--memory", "1"});
            args.insert(args.end(), tail.begin(), tail.end());
            expectMotif(mpirun(ranks, args, dir), want, search);
        }
    }
}

TEST_P(MpiDatabase, SameMotifAsBruteForceWithEmptyAndOddPages) {
    const int ranks = GetParam();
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
        for (const char* search : {"classic", "fast", "disk"}) {
            std::vector<std::string> args{VARODB_BIN, "--seed", "2", "--threads", "2"};
            if (std::string(search) == "fast")
                args.push_back("--fast");
            if (std::string(search) == "disk")  // the rows and summaries on disk
                args.insert(args.end(), {"--fast", "--memory", "1"});
            args.insert(args.end(),
                        {"db", std::to_string(c.pages), std::to_string(L), std::to_string(c.cap)});
            expectMotif(mpirun(ranks, args, dir), want, search);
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

// The first motif of the front end's JSON report: distance, i, j.
Found jsonMotif(const std::string& out) {
    Found f;
    const auto motifs = out.find("\"motifs\"");
    const auto field = [&](const char* name, size_t from) {
        const auto at = out.find(std::string("\"") + name + "\":", from);
        return at == std::string::npos ? at : at + std::strlen(name) + 3;
    };
    if (motifs == std::string::npos)
        return f;
    const auto d = field("distance", motifs), i = field("i", motifs), j = field("j", motifs);
    if (d == std::string::npos || i == std::string::npos || j == std::string::npos)
        return f;
    f.parsed = true;
    f.m.distance = std::strtod(out.c_str() + d, nullptr);
    f.m.loc1 = std::atoll(out.c_str() + i);
    f.m.loc2 = std::atoll(out.c_str() + j);
    return f;
}

// The closest pair of an object of `a` and one of `b`, ties to the smaller locations.
Motif bruteAcross(const std::vector<std::vector<double>>& a,
                  const std::vector<std::vector<double>>& b) {
    Motif best{1e300, -1, -1};
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            const double d = testsupport::exactDistance(a[i], b[j]);
            if (d < best.distance)
                best = {d, static_cast<int64_t>(i), static_cast<int64_t>(j)};
        }
    return best;
}

// Joins of two series and of two databases through the planner, on 1 to 4 processes, with the
// default budget (the summaries split over the processes) and with a tiny one: the brute-force
// pair across the inputs every time.
TEST_P(MpiJoin, MatchesBruteForce) {
    const int ranks = GetParam();
    ScratchDir dir;
    const int L = 16;
    auto a = testsupport::randomWalk(1500, 21), b = testsupport::randomWalk(1200, 22);
    for (int k = 0; k < L; ++k)
        b[700 + k] = 0.5 * a[300 + k] + 1 + 1e-3 * (k % 3);  // a near copy across
    testsupport::writeSeries(dir.str("a.txt"), a);
    testsupport::writeSeries(dir.str("b.txt"), b);
    for (const char* db : {"d1.txt", "d2.txt"}) {
        const auto gen =
            testsupport::runProgram({MOTIFGEN_BIN, "db", db, db[1] == '1' ? "400" : "350", "24",
                                     "--seed", db[1] == '1' ? "3" : "4"},
                                    dir.str());
        ASSERT_EQ(gen.status, 0) << gen.err;
    }
    const auto rows = [&](const char* name) {
        std::istringstream in(testsupport::readText(dir.str(name)));
        std::vector<std::vector<double>> out;
        std::vector<double> row;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            row.clear();
            for (double x; fields >> x;)
                row.push_back(x);
            if (!row.empty())
                out.push_back(testsupport::normalized(row.data(), static_cast<int>(row.size())));
        }
        return out;
    };
    const struct {
        std::vector<std::string> input;
        Motif want;
    } cases[] = {
        {{"series", "a.txt", "--join", "b.txt", "-L", std::to_string(L)},
         bruteAcross(testsupport::windows(a, L), testsupport::windows(b, L))},
        {{"db", "d1.txt", "--join", "d2.txt"}, bruteAcross(rows("d1.txt"), rows("d2.txt"))},
    };
    for (const auto& c : cases)
        for (const char* memory : {"1G", "1"}) {
            SCOPED_TRACE(c.input[0] + ", memory " + memory);
            std::vector<std::string> args{MOTIF_BIN};
            args.insert(args.end(), c.input.begin(), c.input.end());
            args.insert(args.end(), {"--memory", memory, "--threads", "2", "--json", "-q"});
            const RunResult r = mpirun(ranks, args, dir);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const Found got = jsonMotif(r.out);
            ASSERT_TRUE(got.parsed) << r.out;
            EXPECT_NEAR(got.m.distance, c.want.distance, 1e-6);
            EXPECT_EQ(got.m.loc1, c.want.loc1);
            EXPECT_EQ(got.m.loc2, c.want.loc2);
        }
}

// Each process of a run holds about its share of the summaries: on a walk whose summaries take
// some 130 MB in one process, every one of four processes peaks at well under half of what one
// process alone does, and all find its motif.
TEST(MpiFast, EachProcessHoldsItsShareOfTheSummaries) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("w.txt"), testsupport::randomWalk(600000, 5));
    const auto run = [&](int ranks, std::vector<long long>& peaks) {
        const RunResult r = mpirun(ranks,
                                   {"/usr/bin/env", "MOTIF_TEAM_STATS=1", MOTIF_BIN, "series",
                                    "w.txt", "-L", "64", "--threads", "2", "--json", "-q"},
                                   dir);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (size_t at = r.err.find("peak memory "); at != std::string::npos;
             at = r.err.find("peak memory ", at + 1))
            peaks.push_back(std::atoll(r.err.c_str() + at + 12));
        EXPECT_EQ(static_cast<int>(peaks.size()), ranks) << r.err;
        return jsonMotif(r.out);
    };
    std::vector<long long> one, four;
    const Found alone = run(1, one), shared = run(4, four);
    ASSERT_TRUE(alone.parsed && shared.parsed);
    EXPECT_EQ(shared.m.distance, alone.m.distance);
    EXPECT_EQ(shared.m.loc1, alone.m.loc1);
    EXPECT_EQ(shared.m.loc2, alone.m.loc2);
    ASSERT_EQ(one.size(), 1u);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow memory and quarantine swamp what the search holds.
    GTEST_SKIP() << "peak memory is not the program's under the address sanitizer";
#endif
    EXPECT_GT(one[0], 100 << 10) << "kB";
    for (const long long kb : four)
        EXPECT_LT(kb, one[0] / 2) << "kB of one process alone: " << one[0];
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

// A batch of queries shared by the processes: the same matches as one process, through the
// series and through an index.
TEST(MpiMatch, TheProcessesShareABatchOfQueries) {
    ScratchDir dir;
    const std::vector<double> x = testsupport::randomWalk(20000, 5);
    testsupport::writeSeries(dir.str("x.txt"), x);
    std::vector<double> rows;
    for (int64_t at : {100, 3000, 7000, 9000, 12000, 15000, 18000})
        rows.insert(rows.end(), x.begin() + at, x.begin() + at + 64);
    {
        motif::OutputFiles out;
        motif::frontend::writeNpy(out, dir.str("qs.npy"), "queries", "<f8", rows.data(),
                                  static_cast<int64_t>(rows.size()), sizeof(double), 64);
        out.commit();
    }
    const auto matchesOf = [&](const RunResult& r) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return nlohmann::json::parse(r.out.empty() ? "{}" : r.out)
            .value("queries", nlohmann::json());
    };
    ASSERT_EQ(testsupport::runProgram(
                  {MOTIF_BIN, "index", "x.txt", "-L", "64", "--out", "idx", "-q"}, dir.str())
                  .status,
              0);
    for (const char* source : {"x.txt", "--index"}) {
        std::vector<std::string> args{MOTIF_BIN, "match"};
        if (std::string(source) == "--index")
            args.insert(args.end(), {"--index", "idx"});
        else
            args.push_back(source);
        args.insert(args.end(),
                    {"--query", "qs.npy", "--top", "3", "--json", "-q", "--threads", "1"});
        const auto solo = matchesOf(testsupport::runProgram(args, dir.str()));
        ASSERT_EQ(solo.size(), 7u) << source;
        for (int ranks : {2, 3})
            EXPECT_EQ(matchesOf(mpirun(ranks, args, dir)), solo) << source << ", " << ranks;
    }
}

// The k-channel motifs of several channels shared by the processes: the same motifs as one
// process, reported once.
TEST(MpiChannels, TheProcessesShareTheRowsOfPairs) {
    ScratchDir dir;
    std::vector<double> x;
    for (uint64_t c = 0; c < 3; ++c) {
        const std::vector<double> walk = testsupport::randomWalk(6000, 30 + c);
        x.insert(x.end(), walk.begin(), walk.end());
    }
    for (int k = 0; k < 64; ++k)  // a motif of channels 0 and 2
        for (int c : {0, 2})
            x[c * 6000 + 4500 + k] = x[c * 6000 + 900 + k] + 0.01 * (k % 5);
    {
        motif::OutputFiles out;
        motif::frontend::writeNpy(out, dir.str("c.npy"), "channels", "<f8", x.data(),
                                  static_cast<int64_t>(x.size()), sizeof(double), 6000);
        out.commit();
    }
    const std::vector<std::string> args{MOTIF_BIN, "series",    "c.npy", "--channels", "-L",
                                        "64",      "--threads", "2",     "--json",     "-q"};
    const auto motifsOf = [&](const RunResult& r) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto at = r.out.find("\"motifs\"");
        EXPECT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(at, r.out.rfind("\"motifs\"")) << "one document";
        return nlohmann::json::parse(r.out.empty() ? "{}" : r.out)
            .value("motifs", nlohmann::json());
    };
    const nlohmann::json solo = motifsOf(testsupport::runProgram(args, dir.str()));
    ASSERT_EQ(solo.size(), 3u);
    EXPECT_EQ(solo[1]["i"], 900);
    EXPECT_EQ(solo[1]["j"], 4500);
    for (int ranks : {2, 3})
        EXPECT_EQ(motifsOf(mpirun(ranks, args, dir)), solo) << ranks << " processes";
}

}  // namespace

#endif
