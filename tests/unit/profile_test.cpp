// Every object's nearest neighbours (windows through the diagonal kernel, rows through the
// blocked search, self and joined) against a brute force over the same admissible pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "motif/diagonal_search.h"
#include "motif/object_set.h"
#include "support.h"

namespace {

struct ProfileCase {
    const char* name;
    bool rows;       // rows of `length` values, else windows
    int64_t first;   // values (rows) of the first input
    int64_t second;  // of the second (0: a self-join)
    int length;
    int64_t clear;  // windows: least distance of a pair (0: the set's)
    bool noise;     // steps of a walk rather than the walk
    std::vector<std::pair<int64_t, int64_t>> copies;  // (from, to) value offsets: ties
    int64_t nanAt = -1, flatAt = -1;
    int spikes = 0;  // values of 1e8, evenly spread (before the copies are made)
};

std::vector<double> valuesOf(const ProfileCase& c) {
    const int64_t n = (c.first + c.second) * (c.rows ? c.length : 1);
    const auto walk = testsupport::randomWalk(n + 1, 7);
    std::vector<double> v(n);
    for (int64_t k = 0; k < n; ++k)
        v[k] = c.noise ? walk[k + 1] - walk[k] : walk[k];
    for (int k = 0; k < c.spikes; ++k)
        v[13 + k * (n - 26) / c.spikes] = 1e8;
    for (const auto& [from, to] : c.copies)
        for (int k = 0; k < c.length; ++k)
            v[to + k] = v[from + k];
    if (c.nanAt >= 0)
        v[c.nanAt] = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; c.flatAt >= 0 && k < c.length; ++k)
        v[c.flatAt + k] = 1.5;
    return v;
}

motif::ObjectSet setOf(const ProfileCase& c, const std::vector<double>& v) {
    motif::ObjectSet s =
        c.second == 0
            ? (c.rows ? motif::ObjectSet::rows(v.data(), c.first, c.length)
                      : motif::ObjectSet::windows(v.data(), c.first, c.length))
            : (c.rows ? motif::ObjectSet::joinedRows(v.data(), c.first, c.second, c.length)
                      : motif::ObjectSet::joinedWindows(v.data(), c.first, c.second, c.length));
    if (c.clear > 0)
        s.pairs.separation = c.clear;
    return s;
}

// The brute force: every admissible pair measured exactly, each object's `k` nearest kept (at
// most one a candidate neighbour), nearest first, ties to the smaller position; with `sides`,
// also the k nearest of those before it and of those after it.
motif::NeighbourProfile bruteProfile(const motif::ObjectSet& s, int k = 1, bool sides = false) {
    std::vector<motif::WindowStats> st(s.positions);
    std::vector<char> ok(s.positions);
    for (int64_t p = 0; p < s.positions; ++p)
        ok[p] = s.stats(p, st[p]);
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t candidates = s.pairs.join() ? s.positions - s.pairs.split : s.positions;
    motif::NeighbourProfile out;
    out.neighbors = static_cast<int>(std::min<int64_t>(k, candidates));
    const int cols = out.neighbors;
    const auto lists = {std::pair{&out.distance, &out.index},
                        std::pair{&out.leftDistance, &out.leftIndex},
                        std::pair{&out.rightDistance, &out.rightIndex}};
    for (const auto& [d, i] : lists)
        if (d == &out.distance || sides) {
            d->assign(s.positions * cols, inf);
            i->assign(s.positions * cols, -1);
        }
    for (int64_t p = 0; p < s.positions; ++p) {
        // (distance, position), the tie rule: every neighbour, those before p, those after it.
        std::vector<std::pair<double, int64_t>> near[3];
        for (int64_t q = 0; q < s.positions; ++q) {
            const int64_t a = std::min(p, q), b = std::max(p, q);
            if (p == q || !ok[p] || !ok[q] || !s.admissible(a, b) ||
                (s.pairs.join() && p >= s.pairs.split))
                continue;
            const double d = s.distance(p, st[p], q, st[q], inf);
            near[0].emplace_back(d, q);
            near[q < p ? 1 : 2].emplace_back(d, q);
        }
        int l = 0;
        for (const auto& [d, i] : lists) {
            std::vector<std::pair<double, int64_t>>& n = near[l++];
            std::sort(n.begin(), n.end());
            for (size_t r = 0; r < std::min<size_t>(cols, n.size()) && !d->empty(); ++r) {
                (*d)[p * cols + r] = n[r].first;
                (*i)[p * cols + r] = n[r].second;
            }
        }
    }
    if (s.pairs.join()) {
        const int64_t first =
            s.isWindows() ? std::max<int64_t>(0, s.pairs.split - s.length + 1) : s.pairs.split;
        out.distance.resize(first * cols);
        out.index.resize(first * cols);
        for (int64_t& j : out.index)
            if (j >= 0)
                j -= s.pairs.split;
    }
    return out;
}

TEST(Profile, MatchesBruteForce) {
    const std::vector<ProfileCase> cases = {
        {"Walk", false, 600, 0, 24, 0, false, {}},
        {"Noise", false, 600, 0, 16, 0, true, {}},
        {"ShortWindows", false, 200, 0, 3, 0, true, {}},
        // Three copies: ties at 0, each to the smaller neighbour.
        {"CopiesTie", false, 600, 0, 24, 0, true, {{40, 400}, {40, 230}}},
        {"NaNAndFlat", false, 600, 0, 24, 0, false, {}, 100, 300},
        {"ExclusionBelowLength", false, 400, 0, 24, 5, true, {}},
        {"ExclusionAboveLength", false, 400, 0, 24, 100, false, {}},
        // Fewer windows than an admissible pair needs: no neighbour anywhere.
        {"TooShort", false, 40, 0, 24, 0, false, {}},
        {"Join", false, 500, 300, 24, 0, true, {{50, 650}}},
        {"JoinWalk", false, 300, 500, 20, 0, false, {}},
        {"JoinTinySecond", false, 400, 30, 24, 0, true, {}},
        {"Rows", true, 150, 0, 32, 0, true, {{32 * 3, 32 * 90}}},
        {"RowsWalk", true, 150, 0, 32, 0, false, {}, 32 * 7, 32 * 20},
        {"RowsJoin", true, 90, 70, 32, 0, true, {{32 * 4, 32 * 120}}},
        // A few spikes (their windows measured apart from the others, one copied: a tie at 0)
        // and so many that every window is measured as the others are.
        {"Spikes", false, 1200, 0, 24, 0, false, {{5, 900}}, -1, -1, 3},
        {"ManySpikes", false, 600, 0, 24, 0, true, {}, -1, -1, 30},
    };
    // One neighbour, three (ties among them), and more than some objects have (TooShort has
    // none; the joins' tiny second inputs fewer: clamped to those, the lists' ends inf and -1).
    // The windows of one series also with their left and right lists.
    for (const ProfileCase& c : cases)
        for (const int k : {1, 3, 80})
            for (const bool sides : {false, true}) {
                if (sides && (c.rows || c.second > 0))
                    continue;
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(k) + " neighbours" +
                             (sides ? ", sides" : ""));
                const auto v = valuesOf(c);
                const motif::ObjectSet s = setOf(c, v);
                const motif::NeighbourProfile want = bruteProfile(s, k, sides);
                const bool someNeighbour = std::any_of(want.distance.begin(), want.distance.end(),
                                                       [](double d) { return std::isfinite(d); });
                EXPECT_EQ(someNeighbour, std::string(c.name) != "TooShort");
                for (int threads : {1, 3}) {
                    motif::Collector collector;
                    const motif::NeighbourProfile got =
                        motif::objectProfile(s, collector, threads, motif::Team::solo(), k, sides);
                    ASSERT_EQ(got.neighbors, want.neighbors);
                    const auto same = [&](const std::vector<double>& gd,
                                          const std::vector<int64_t>& gi,
                                          const std::vector<double>& wd,
                                          const std::vector<int64_t>& wi, const char* list) {
                        ASSERT_EQ(gd.size(), wd.size()) << list;
                        ASSERT_EQ(gi.size(), wi.size()) << list;
                        for (size_t e = 0; e < wd.size(); ++e) {
                            // The same exact distance, bit for bit: both measure the pair the
                            // same way.
                            ASSERT_EQ(gd[e], wd[e]) << list << ": object " << e / want.neighbors
                                                    << ", neighbour " << e % want.neighbors;
                            ASSERT_EQ(gi[e], wi[e]) << list << ": object " << e / want.neighbors
                                                    << ", neighbour " << e % want.neighbors;
                        }
                    };
                    same(got.distance, got.index, want.distance, want.index, "profile");
                    same(got.leftDistance, got.leftIndex, want.leftDistance, want.leftIndex,
                         "left");
                    same(got.rightDistance, got.rightIndex, want.rightDistance, want.rightIndex,
                         "right");
                }
            }
}

TEST(Profile, EveryInstructionSetAgrees) {
    const ProfileCase c{"Noise", false, 700, 0, 24, 0, true, {{40, 400}}};
    const auto v = valuesOf(c);
    const motif::ObjectSet s = setOf(c, v);
    std::vector<motif::WindowStats> st(s.positions);
    std::vector<char> ok(s.positions);
    for (int64_t p = 0; p < s.positions; ++p)
        ok[p] = s.stats(p, st[p]);
    for (const int k : {1, 3}) {
        const motif::NeighbourProfile want = bruteProfile(s, k);
        for (const motif::Isa isa : {motif::Isa::kSse2, motif::Isa::kAvx2, motif::Isa::kAvx512}) {
            if (!motif::isaSupported(isa))
                continue;
            std::vector<double> d(s.positions * k);
            std::vector<int64_t> idx(s.positions * k);
            motif::Collector collector;
            motif::FastStats fs;
            motif::diagonalProfile(v.data(), s.positions, c.length, {c.length, 0}, ok, st, d.data(),
                                   idx.data(), collector, 2, fs, motif::Team::solo(), isa, false,
                                   k);
            EXPECT_EQ(d, want.distance) << k;
            EXPECT_EQ(idx, want.index) << k;
        }
    }
}

}  // namespace
