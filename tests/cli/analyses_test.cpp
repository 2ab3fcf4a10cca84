// The motif program beyond the closest pairs: the profile's files, joins (in memory and with
// summaries on disk), discords and motif sets, against brute force over the same pairs (their
// refusals are in the failure table of motif_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "motif_run.h"
#include "support.h"

namespace {

using nlohmann::json;
using testsupport::ScratchDir;
using Objects = std::vector<std::vector<double>>;

using testsupport::Neighbours;
using testsupport::readNpy;

// The program's JSON document on two threads.
json runOnTwoThreads(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"--threads", "2"});
    return testsupport::runJson(dir, args);
}

double dist(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (size_t k = 0; k < a.size(); ++k)
        s += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(s);  // NaN for an object without shape
}

std::vector<double> series(int64_t n, uint64_t seed) {
    std::vector<double> v = testsupport::randomWalk(n, seed);
    for (int k = 0; k < 30; ++k)
        v[100 + k] = v[400 + k] = 2.5;  // flat stretches: windows without shape
    return v;
}

TEST(MotifAnalyses, ProfileDiscordsAndMotifSetsFollowBruteForce) {
    ScratchDir dir;
    const int L = 20;
    const auto v = series(700, 4);
    testsupport::writeSeries(dir.str("s.txt"), v);
    const Objects w = testsupport::windows(v, L);
    const json doc = runOnTwoThreads(
        dir, {"series", "s.txt", "-L", std::to_string(L), "--top", "2", "--profile", "p",
              "--discords", "3", "--radius", "3.5", "--max-matches", "4", "--plot", "p.svg"});
    // The profile: every window's nearest neighbour at least LENGTH away.
    const Neighbours want = testsupport::profile(w, w, L, true);
    const auto d = readNpy<double>(dir.str("p_distance.npy"));
    const auto idx = readNpy<int64_t>(dir.str("p_index.npy"));
    ASSERT_EQ(d.size(), w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        if (std::isinf(want.distance[i]) || std::isnan(want.distance[i])) {
            EXPECT_TRUE(std::isinf(d[i])) << i;
            EXPECT_EQ(idx[i], -1) << i;
            continue;
        }
        EXPECT_NEAR(d[i], want.distance[i], 1e-9) << i;
        EXPECT_NEAR(dist(w[i], w[idx[i]]), want.distance[i], 1e-9) << i;
    }
    EXPECT_NEAR(*std::min_element(d.begin(), d.end()), doc["motifs"][0]["distance"].get<double>(),
                1e-12);
    // Discords: greedily the farthest from its nearest neighbour, each LENGTH from the ones before.
    const std::vector<int64_t> taken = testsupport::discords(want.distance, 3, L);
    ASSERT_EQ(doc["discords"].size(), taken.size());
    for (size_t k = 0; k < taken.size(); ++k) {
        EXPECT_EQ(doc["discords"][k]["i"].get<int64_t>(), taken[k]);
        EXPECT_NEAR(doc["discords"][k]["distance"].get<double>(), want.distance[taken[k]], 1e-9);
    }
    EXPECT_EQ(taken.size(), 3u);
    // Motif sets: nearest first within the radius, each LENGTH from the motif and the matches.
    for (const json& m : doc["motifs"]) {
        const int64_t a = m["i"], b = m["j"];
        std::vector<std::pair<double, int64_t>> near;
        for (size_t x = 0; x < w.size(); ++x) {
            const double dx = std::min(dist(w[x], w[a]), dist(w[x], w[b]));
            if (dx <= 3.5)
                near.emplace_back(dx, static_cast<int64_t>(x));
        }
        std::sort(near.begin(), near.end());
        std::vector<int64_t> kept{a, b};
        json want = json::array();
        for (const auto& [dx, x] : near) {
            if (want.size() == 4)
                break;
            if (std::none_of(kept.begin(), kept.end(),
                             [&, x = x](int64_t k) { return std::llabs(k - x) < L; })) {
                kept.push_back(x);
                want.push_back(x);
            }
        }
        json got = json::array();
        for (const json& x : m["matches"])
            got.push_back(x["i"]);
        EXPECT_EQ(got, want);
    }
    const std::string svg = testsupport::readText(dir.str("p.svg"));
    EXPECT_NE(svg.find("class=\"discord\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"match\""), std::string::npos);
}

// Asked for more discords than there are windows, the search gives all it finds: each at least
// LENGTH from the ones before, the counts derived from K kept in range.
TEST(MotifAnalyses, MoreDiscordsThanWindowsGivesAllThereAre) {
    ScratchDir dir;
    const int L = 16;
    const auto v = series(700, 9);
    testsupport::writeSeries(dir.str("s.txt"), v);
    const json doc = runOnTwoThreads(
        dir, {"series", "s.txt", "-L", std::to_string(L), "--discords", "2147483647"});
    const testsupport::Neighbours want =
        testsupport::profile(testsupport::windows(v, L), testsupport::windows(v, L), L, true);
    const std::vector<int64_t> all = testsupport::discords(want.distance, 1000, L);
    ASSERT_EQ(doc["discords"].size(), all.size());
    for (size_t k = 0; k < all.size(); ++k)
        EXPECT_EQ(doc["discords"][k]["i"].get<int64_t>(), all[k]);
}

// The profile holds its arrays in memory whatever the budget: beyond it, it says so, and the
// profile is written all the same; within it, nothing is said.
TEST(MotifAnalyses, AProfileBeyondTheBudgetSaysSo) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("s.txt"), series(700, 5));
    for (const char* memory : {"1", "1G"}) {
        const testsupport::RunResult r = testsupport::runMotif(
            dir, {"series", "s.txt", "-L", "16", "--memory", memory, "--profile", "p"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Warning: The profile holds about") != std::string::npos,
                  std::string(memory) == "1")
            << r.err;
        EXPECT_EQ(readNpy<double>(dir.str("p_distance.npy")).size(), 685u);
    }
}

// A join pairs an object of each input: in memory and with summaries on disk, for series and
// databases, the first motif and the profile follow brute force over the cross pairs.
TEST(MotifAnalyses, JoinsFollowBruteForceOverCrossPairs) {
    ScratchDir dir;
    const int L = 16;
    const auto a = series(600, 5), b = testsupport::randomWalk(450, 6);
    testsupport::writeSeries(dir.str("a.txt"), a);
    testsupport::writeSeries(dir.str("b.txt"), b);
    // Fewer values than two windows need: enough for a join, whose windows pair across.
    const std::vector<double> shortSeries(b.begin(), b.begin() + 25);
    testsupport::writeSeries(dir.str("short.txt"), shortSeries);
    std::string ra, rb;
    for (int r = 0; r < 60; ++r) {
        for (int k = 0; k < L; ++k) {
            ra += std::to_string(a[r * 5 + k]) + (k + 1 < L ? " " : "\n");
            rb += std::to_string(b[r * 7 + k]) + (k + 1 < L ? " " : "\n");
        }
    }
    testsupport::writeText(dir.str("ra.txt"), ra);
    testsupport::writeText(dir.str("rb.txt"), rb);
    const auto rows = [&](const std::string& path) {
        Objects out;
        std::vector<double> all;
        const std::string text = testsupport::readText(dir.str(path));
        size_t at = 0;
        while (at < text.size()) {
            size_t used = 0;
            all.push_back(std::stod(text.substr(at, 40), &used));
            at += used;
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
        }
        for (size_t r = 0; r + L <= all.size(); r += L)
            out.push_back(testsupport::normalized(all.data() + r, L));
        return out;
    };
    struct Case {
        std::vector<std::string> args;
        Objects first, second;
    };
    const Case cases[] = {
        {{"series", "a.txt", "-L", std::to_string(L), "--join", "b.txt"},
         testsupport::windows(a, L),
         testsupport::windows(b, L)},
        {{"series", "short.txt", "-L", std::to_string(L), "--join", "a.txt"},
         testsupport::windows(shortSeries, L),
         testsupport::windows(a, L)},
        {{"db", "ra.txt", "--join", "rb.txt"}, rows("ra.txt"), rows("rb.txt")},
    };
    for (const Case& c : cases)
        for (const char* memory : {"1G", "1"}) {
            SCOPED_TRACE(c.args[0] + std::string(" --memory ") + memory);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--memory", memory, "--profile", "j"});
            const json doc = runOnTwoThreads(dir, args);
            const Neighbours want = testsupport::profile(c.first, c.second, 0, false);
            const auto d = readNpy<double>(dir.str("j_distance.npy"));
            const auto idx = readNpy<int64_t>(dir.str("j_index.npy"));
            ASSERT_EQ(d.size(), c.first.size());
            size_t best = 0;
            for (size_t i = 0; i < d.size(); ++i) {
                if (!std::isfinite(want.distance[i])) {
                    EXPECT_EQ(idx[i], -1) << i;
                    continue;
                }
                EXPECT_NEAR(d[i], want.distance[i], 1e-9) << i;
                if (!std::isfinite(want.distance[best]) || want.distance[i] < want.distance[best])
                    best = i;
            }
            const json& m = doc["motifs"][0];
            EXPECT_NEAR(m["distance"].get<double>(), want.distance[best], 1e-9);
            EXPECT_NEAR(dist(c.first[m["i"].get<int64_t>()], c.second[m["j"].get<int64_t>()]),
                        want.distance[best], 1e-9);
            EXPECT_EQ(doc["parameters"]["join"], c.args.back());
        }
}

}  // namespace

namespace {

// --max-distance stops the motifs at the first one farther than D, in memory, on disk and on the
// classic engine alike; none within D is the no-motif error.
TEST(MaxDistance, StopsTheMotifsAtTheFirstOneFartherThanD) {
    ScratchDir dir;
    testsupport::writeSeries(dir.str("x.txt"), testsupport::randomWalk(3000, 9));
    const json all = testsupport::runJson(dir, {"series", "x.txt", "-L", "64", "--top", "4"});
    ASSERT_EQ(all["motifs"].size(), 4u);
    const double d2 = all["motifs"][1]["distance"], d3 = all["motifs"][2]["distance"];
    const std::string between = std::to_string((d2 + d3) / 2);
    for (const char* search : {"auto", "classic"})
        for (const char* memory : {"1G", "40K"}) {
            if (std::string(search) == "classic" && std::string(memory) == "40K")
                continue;
            const json cut = testsupport::runJson(
                dir, {"series", "x.txt", "-L", "64", "--top", "4", "--max-distance", between,
                      "--search", search, "--memory", memory, "--seed", "1"});
            ASSERT_EQ(cut["motifs"].size(), 2u) << search << " " << memory;
            EXPECT_EQ(cut["motifs"][1], all["motifs"][1]);
            EXPECT_EQ(cut["parameters"]["max_distance"].get<double>(), std::stod(between));
        }
    const testsupport::RunResult none = testsupport::runMotif(
        dir, {"series", "x.txt", "-L", "64", "--max-distance", "0.0001", "-q"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("No motif lies within the maximum distance 0.0001"), std::string::npos)
        << none.err;
}

}  // namespace
