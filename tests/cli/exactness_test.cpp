// Exactness where floating point is hard and where the pair rule bites: series whose offset
// dwarfs their variation (1e15 plus a walk, steps of 1e-6 on 1e8, a scaled and offset copy, an
// exact copy at 1e15, flat stretches) and every exclusion zone E (windows at least E apart pair),
// against brute force with accurate statistics, on every plan (classic in one page and in an odd
// number of pages, fast in memory, fast with summaries on disk) and for every result: motifs,
// top-k, the profile, discords and motif sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "motif_run.h"
#include "support.h"

namespace {

using nlohmann::json;
using testsupport::ScratchDir;
using Objects = std::vector<std::vector<double>>;

constexpr int kLength = 32;
constexpr double kTolerance = 1e-9;

double dist(const std::vector<double>& a, const std::vector<double>& b) {
    return testsupport::exactDistance(a, b);
}

struct Series {
    std::string name;
    std::vector<double> values;
    std::vector<int64_t> zones;  // the exclusion zones tried
};

std::vector<double> offsetWalk(int64_t n, uint64_t seed, double scale, double offset) {
    std::vector<double> v = testsupport::randomWalk(n, seed);
    for (double& x : v)
        x = offset + scale * x;
    return v;
}

std::vector<Series> cases() {
    const int L = kLength;
    std::vector<Series> out;
    out.push_back({"walk plus 1e15", offsetWalk(1500, 1, 1, 1e15), {1, L / 4, L / 2, L, 2 * L}});
    out.push_back({"steps of 1e-6 on 1e8", offsetWalk(1500, 2, 1e-6, 1e8), {L}});
    {
        std::vector<double> v = offsetWalk(1500, 3, 1, 1e15);
        std::copy(v.begin() + 200, v.begin() + 200 + L, v.begin() + 1000);
        out.push_back({"exact copy at 1e15", v, {L / 2, L}});
    }
    {
        std::vector<double> v = testsupport::randomWalk(1500, 4);
        for (int k = 0; k < L; ++k)
            v[1000 + k] = 1e5 * v[200 + k] + 1e12;
        out.push_back({"scaled and offset copy", v, {L}});
    }
    {
        std::vector<double> v = offsetWalk(1500, 5, 1e-3, 1e12);
        std::fill(v.begin() + 300, v.begin() + 360, 1e12 + 3);
        out.push_back({"flat stretch at 1e12", v, {L}});
    }
    return out;
}

void expectMotifs(const json& doc, const std::vector<testsupport::Motif>& want) {
    ASSERT_TRUE(doc.contains("motifs"));
    ASSERT_EQ(doc["motifs"].size(), want.size()) << doc.dump(1);
    for (size_t r = 0; r < want.size(); ++r) {
        const json& m = doc["motifs"][r];
        EXPECT_EQ(m["i"].get<int64_t>(), want[r].loc1) << "motif " << r + 1;
        EXPECT_EQ(m["j"].get<int64_t>(), want[r].loc2) << "motif " << r + 1;
        EXPECT_NEAR(m["distance"].get<double>(), want[r].distance, kTolerance) << "motif " << r + 1;
    }
}

// The profile's files against brute force: each distance, and the distance of each neighbour.
void expectProfile(const ScratchDir& dir, const Objects& w, const testsupport::Neighbours& want) {
    const auto d = testsupport::readNpy<double>(dir.str("p_distance.npy"));
    const auto idx = testsupport::readNpy<int64_t>(dir.str("p_index.npy"));
    ASSERT_EQ(d.size(), w.size());
    ASSERT_EQ(idx.size(), w.size());
    // Counted, so that a fault shows as its first place and its number, not as a flood.
    int64_t wrong = 0, first = -1;
    for (size_t i = 0; i < w.size(); ++i) {
        const bool ok = std::isfinite(want.distance[i])
                            ? idx[i] >= 0 && std::fabs(d[i] - want.distance[i]) <= kTolerance &&
                                  std::fabs(dist(w[i], w[idx[i]]) - want.distance[i]) <= kTolerance
                            : std::isinf(d[i]) && idx[i] == -1;
        if (!ok && wrong++ == 0)
            first = static_cast<int64_t>(i);
    }
    EXPECT_EQ(wrong, 0) << "first at " << first << ": " << (first >= 0 ? d[first] : 0) << " at "
                        << (first >= 0 ? idx[first] : 0) << ", want "
                        << (first >= 0 ? want.distance[first] : 0);
}

// Each motif's matches: nearest first within `radius` of either window, each at least `zone`
// from the motif's windows and the matches before, at most `most`.
std::vector<int64_t> matchesOf(const Objects& w, int64_t a, int64_t b, double radius, int most,
                               int64_t zone) {
    std::vector<std::pair<double, int64_t>> near;
    for (size_t x = 0; x < w.size(); ++x) {
        const double dx = std::min(dist(w[x], w[a]), dist(w[x], w[b]));
        if (dx <= radius)
            near.emplace_back(dx, static_cast<int64_t>(x));
    }
    std::sort(near.begin(), near.end());
    std::vector<int64_t> kept{a, b}, out;
    for (const auto& [dx, x] : near) {
        if (static_cast<int>(out.size()) == most)
            break;
        if (std::none_of(kept.begin(), kept.end(),
                         [&, x = x](int64_t k) { return std::llabs(k - x) < zone; })) {
            kept.push_back(x);
            out.push_back(x);
        }
    }
    return out;
}

TEST(Exactness, BadlyConditionedSeriesAndEveryZoneFollowBruteForceOnEveryPlan) {
    ScratchDir dir;
    const int L = kLength;
    for (const Series& c : cases()) {
        testsupport::writeSeries(dir.str("s.txt"), c.values);
        const Objects w = testsupport::windows(c.values, L);
        for (const int64_t zone : c.zones) {
            SCOPED_TRACE(c.name + ", E " + std::to_string(zone));
            const auto want = testsupport::topMotifs(w, zone, 2);
            ASSERT_EQ(want.size(), 2u);
            if (c.name.find("copy") != std::string::npos) {
                EXPECT_EQ(want[0].loc1, 200);
                EXPECT_EQ(want[0].loc2, 1000);
            }
            const testsupport::Neighbours profile = testsupport::profile(w, w, zone, true);
            const std::vector<int64_t> discords = testsupport::discords(profile.distance, 2, zone);
            const std::vector<std::string> base{
                "series", "s.txt", "-L", std::to_string(L), "--exclusion", std::to_string(zone),
                "--seed", "5"};
            // One motif with the profile: the profile's closest entry, not searched again.
            const std::vector<std::vector<std::string>> plans{
                {"--search", "classic", "--capacity", "173", "--top", "2"},
                {"--search", "classic", "--capacity", "2000", "--top", "2"},
                {"--search", "fast", "--threads", "2", "--top", "2"},
                {"--memory", "1", "--threads", "2", "--top", "2"},
                {"--search", "fast", "--threads", "3", "--top", "1"},
                {"--memory", "1", "--threads", "2", "--top", "1"}};
            for (const auto& plan : plans) {
                SCOPED_TRACE(plan[0] + " " + plan[1] + " top " + plan.back());
                std::vector<std::string> args = base;
                args.insert(args.end(), plan.begin(), plan.end());
                const bool fast = plan[1] != "classic";
                if (fast)
                    args.insert(args.end(), {"--profile", "p", "--discords", "2", "--radius", "4",
                                             "--max-matches", "3"});
                const json doc = testsupport::runJson(dir, args);
                expectMotifs(doc, {want.begin(), want.begin() + std::stoi(plan.back())});
                if (!fast)
                    continue;
                expectProfile(dir, w, profile);
                ASSERT_EQ(doc["discords"].size(), discords.size());
                for (size_t k = 0; k < discords.size(); ++k) {
                    EXPECT_EQ(doc["discords"][k]["i"].get<int64_t>(), discords[k]);
                    EXPECT_NEAR(doc["discords"][k]["distance"].get<double>(),
                                profile.distance[discords[k]], kTolerance);
                }
                for (const json& m : doc["motifs"]) {
                    std::vector<int64_t> got;
                    for (const json& x : m["matches"])
                        got.push_back(x["i"]);
                    EXPECT_EQ(got, matchesOf(w, m["i"], m["j"], 4, 3, zone));
                }
            }
        }
    }
}

// A join pairs any window of the first input with any of the second, whatever E; E is the
// exclusion zone of earlier motifs in each input apart.
TEST(Exactness, JoinsKeepTheirPairsForEveryZone) {
    ScratchDir dir;
    const int L = kLength;
    const std::vector<double> a = offsetWalk(700, 7, 1, 1e15), b = offsetWalk(500, 8, 1e-6, 1e8);
    testsupport::writeSeries(dir.str("a.txt"), a);
    testsupport::writeSeries(dir.str("b.txt"), b);
    const Objects wa = testsupport::windows(a, L), wb = testsupport::windows(b, L);
    for (const int64_t zone : {int64_t{1}, int64_t{L / 4}, int64_t{L}, int64_t{2 * L}}) {
        // Repeated brute force over the cross pairs, each input's windows near earlier motifs
        // left out.
        std::vector<char> outA(wa.size(), 0), outB(wb.size(), 0);
        std::vector<testsupport::Motif> want;
        for (int r = 0; r < 2; ++r) {
            testsupport::Motif best{INFINITY, -1, -1};
            for (size_t i = 0; i < wa.size(); ++i)
                for (size_t j = 0; j < wb.size(); ++j)
                    if (!outA[i] && !outB[j] && dist(wa[i], wb[j]) < best.distance)
                        best = {dist(wa[i], wb[j]), static_cast<int64_t>(i),
                                static_cast<int64_t>(j)};
            want.push_back(best);
            for (size_t i = 0; i < wa.size(); ++i)
                outA[i] |= std::llabs(static_cast<int64_t>(i) - best.loc1) < zone;
            for (size_t j = 0; j < wb.size(); ++j)
                outB[j] |= std::llabs(static_cast<int64_t>(j) - best.loc2) < zone;
        }
        for (const char* memory : {"1G", "1"}) {
            SCOPED_TRACE("E " + std::to_string(zone) + " --memory " + memory);
            const json doc = testsupport::runJson(
                dir, {"series", "a.txt", "-L", std::to_string(L), "--join", "b.txt", "--exclusion",
                      std::to_string(zone), "--top", "2", "--memory", memory});
            expectMotifs(doc, want);
        }
    }
}

}  // namespace
