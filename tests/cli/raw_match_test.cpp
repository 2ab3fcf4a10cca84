// motif match and motif index with --no-normalize: the raw matches (top-k, radius, a window of
// the series, a batch, an index, the distance profile) against a brute force of raw distances,
// the reports that say so, and an index of the other kind refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frontend/npy.h"
#include "motif/output_files.h"
#include "motif_run.h"
#include "support.h"

namespace {

using nlohmann::json;
using testsupport::runJson;
using testsupport::runMotif;
using testsupport::ScratchDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kLength = 48;

// The raw distance of the `n` values at a and b in long double; inf where a value is not finite.
double rawDistance(const double* a, const double* b, int n) {
    long double sum = 0;
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(a[k]) || !std::isfinite(b[k]))
            return kInf;
        const long double d = static_cast<long double>(a[k]) - b[k];
        sum += d * d;
    }
    return static_cast<double>(std::sqrt(sum));
}

// Nearest first (ties to the smaller location), each at least E from the ones before and from
// the query's own window (-1: none), within the radius (negative: any), at most `limit`.
json greedy(const std::vector<double>& d, int limit, int64_t E, double radius, int64_t own) {
    json out = json::array();
    for (const auto& [i, distance] : testsupport::greedyMatches(d, limit, E, radius, own))
        out.push_back({{"i", i}, {"distance", distance}});
    return out;
}

void expectSame(const json& got, const json& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what << "\n" << got.dump() << "\n" << want.dump();
    for (size_t r = 0; r < want.size(); ++r) {
        EXPECT_EQ(got[r]["i"], want[r]["i"]) << what << " rank " << r + 1;
        const double w = want[r]["distance"].get<double>();
        EXPECT_NEAR(got[r]["distance"].get<double>(), w, 1e-9 * (1 + w)) << what;
    }
}

// A walk in stretches of 700 values at levels 0 to 3 times `level` apart (where raw and
// z-normalised matches differ), a flat stretch (windows of raw distances) and a NaN.
std::vector<double> seriesOf(double offset, double scale, double level) {
    std::vector<double> v = testsupport::randomWalk(5000, 8);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = offset + scale * (v[k] + level * static_cast<double>((k / 700) % 4));
    for (int k = 0; k < 3 * kLength; ++k)
        v[2000 + k] = offset + scale * 1.5;
    v[3500] = std::numeric_limits<double>::quiet_NaN();
    return v;
}

TEST(MatchRaw, MatchesFollowTheRawBruteForceEveryWay) {
    const struct {
        const char* name;
        double offset, scale;
        std::vector<std::string> options;
        int top = 10;
        double radius = -1;
        int64_t exclusion = kLength;
    } cases[] = {
        {"walk at levels", 0, 1, {"--top", "6"}, 6},
        {"exclusion 5", 0, 1, {"--top", "5", "--exclusion", "5"}, 5, -1, 5},
        {"radius", 0, 1, {"--radius", "30", "--max-matches", "40"}, 40, 30},
        {"offset 1e15", 1e15, 1, {"--top", "4"}, 4},
        {"steps of 1e-6 on 1e8", 1e8, 1e-6, {"--top", "4"}, 4},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::vector<double> x = seriesOf(c.offset, c.scale, 40);
        testsupport::writeSeries(dir.str("x.txt"), x);
        // Queries: a window of the series with noise, a flat one, one at a level of its own.
        std::vector<std::vector<double>> qs;
        const auto noise = testsupport::randomWalk(kLength + 1, 5);
        for (const int64_t at : {int64_t{1200}, int64_t{2010}, int64_t{4300}}) {
            std::vector<double> q(x.begin() + at, x.begin() + at + kLength);
            for (int k = 0; at != 2010 && k < kLength; ++k)
                q[k] += c.scale * (0.2 * (noise[k + 1] - noise[k]) + (at == 4300 ? 15 : 0));
            qs.push_back(q);
        }
        testsupport::writeSeries(dir.str("q.txt"), qs[0]);
        std::vector<double> all;
        for (const auto& q : qs)
            all.insert(all.end(), q.begin(), q.end());
        {
            motif::OutputFiles out;
            motif::frontend::writeNpy(out, dir.str("qs.npy"), "queries", "<f8", all.data(),
                                      static_cast<int64_t>(all.size()), sizeof(double), kLength);
            out.commit();
        }
        const int64_t windows = static_cast<int64_t>(x.size()) - kLength + 1;
        const auto profileOf = [&](const double* q) {
            std::vector<double> d(static_cast<size_t>(windows));
            for (int64_t p = 0; p < windows; ++p)
                d[p] = rawDistance(q, x.data() + p, kLength);
            return d;
        };
        const auto want = [&](const std::vector<double>& d, int64_t own) {
            return greedy(d, c.top, c.exclusion, c.radius, own);
        };
        std::vector<std::vector<double>> d;
        for (const auto& q : qs)
            d.push_back(profileOf(q.data()));
        const json wantOne = want(d[0], -1);
        ASSERT_FALSE(wantOne.empty()) << c.name;

        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back("--no-normalize");
            return runJson(dir, args);
        };
        const json one = run({"match", "x.txt", "--query", "q.txt", "--distance-profile", "dp"});
        EXPECT_EQ(one["parameters"]["normalize"], false) << c.name;
        expectSame(one["matches"], wantOne, std::string(c.name) + ", one query");
        const auto profile = testsupport::readNpy<double>(dir.str("dp_distance.npy"));
        ASSERT_EQ(profile.size(), d[0].size());
        for (size_t p = 0; p < profile.size(); ++p) {
            if (d[0][p] == kInf)
                EXPECT_EQ(profile[p], kInf) << c.name << " at " << p;
            else
                EXPECT_NEAR(profile[p], d[0][p], 1e-9 * (1 + d[0][p])) << c.name << " at " << p;
        }
        EXPECT_LT(profile[2000], kInf) << "a flat window is one";
        expectSame(run({"match", "x.txt", "--query", "q.txt"})["matches"], wantOne,
                   std::string(c.name) + ", pruned");

        // A batch, in memory (bound vectors made of the series and the queries) and through an
        // index of raw windows.
        ASSERT_EQ(runMotif(dir, {"index", "x.txt", "-L", std::to_string(kLength), "--out", "idx",
                                 "--no-normalize", "-q"})
                      .status,
                  0);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"match", "x.txt", "--query", "qs.npy", "--threads", "3"},
              std::vector<std::string>{"match", "--index", "idx", "--query", "qs.npy"}}) {
            const json batch = run(args);
            ASSERT_EQ(batch["queries"].size(), qs.size()) << c.name;
            for (size_t k = 0; k < qs.size(); ++k)
                expectSame(batch["queries"][k]["matches"], want(d[k], -1),
                           std::string(c.name) + ", " + args[1] + ", query " + std::to_string(k));
        }
        expectSame(run({"match", "--index", "idx", "--query", "q.txt"})["matches"], wantOne,
                   std::string(c.name) + ", index");
        // The window at 1200 as the query: its own zone never matches.
        expectSame(
            run({"match", "x.txt", "--query-at", "1200", "-L", std::to_string(kLength)})["matches"],
            want(profileOf(x.data() + 1200), 1200), std::string(c.name) + ", --query-at");
        expectSame(run({"match", "--index", "idx", "--query-at", "1200"})["matches"],
                   want(profileOf(x.data() + 1200), 1200),
                   std::string(c.name) + ", --query-at, index");
    }
    // Where the levels part the windows, raw and z-normalised matches differ.
    ScratchDir dir;
    testsupport::writeSeries(dir.str("x.txt"), seriesOf(0, 1, 40));
    const std::vector<std::string> args{"match", "x.txt", "--query-at", "1200", "-L", "48"};
    std::vector<std::string> raw = args;
    raw.push_back("--no-normalize");
    EXPECT_NE(runJson(dir, args)["matches"], runJson(dir, raw)["matches"]);
}

TEST(MatchRaw, ReportsSayRawAndAnIndexOfTheOtherKindIsRefused) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("x.txt"), seriesOf(0, 1, 40));
    testsupport::writeSeries(dir.str("flat.txt"), std::vector<double>(kLength, 3.0));
    const std::string L = std::to_string(kLength);
    ASSERT_EQ(runMotif(dir, {"index", "x.txt", "-L", L, "--out", "z", "-q"}).status, 0);
    ASSERT_EQ(
        runMotif(dir, {"index", "x.txt", "-L", L, "--out", "raw", "--no-normalize", "-q"}).status,
        0);
    EXPECT_EQ(testsupport::readText(dir.str("z/index.json")).find("normalize"), std::string::npos);
    EXPECT_NE(testsupport::readText(dir.str("raw/index.json")).find("\"normalize\": false"),
              std::string::npos);

    // The text report's header says raw; a flat query is one.
    testsupport::RunResult r =
        runMotif(dir, {"match", "x.txt", "--query", "flat.txt", "--no-normalize", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("exclusion zone 48, raw distances (not z-normalised)\n"),
              std::string::npos)
        << r.out;
    r = runMotif(dir, {"match", "--index", "raw", "--query", "flat.txt", "--no-normalize", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runMotif(dir, {"match", "x.txt", "--query", "flat.txt", "-q"});
    EXPECT_EQ(r.out.find("raw distances"), std::string::npos);

    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"match", "--index", "z", "--query-at", "5", "--no-normalize"},
         "holds z-normalised windows, and --no-normalize asks for raw distances\nMake a raw "
         "index with motif index"},
        {{"match", "--index", "raw", "--query-at", "5"}, "holds raw windows"},
        {{"match", "--index", "raw", "--query-at", "5"}, "or match with --no-normalize"},
    };
    for (const auto& c : refused) {
        r = runMotif(dir, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("ERROR : Invalid Argument!!!"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    r = runMotif(dir, {"match", "--index", "z", "--query-at", "5", "--no-normalize"});
    EXPECT_NE(r.err.find("-L 48 --out 'z' --no-normalize"), std::string::npos) << r.err;
}

}  // namespace
