// Discords and motif sets against brute forces that measure every admissible pair.
#include "motif/discords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "motif/object_set.h"
#include "support.h"

namespace {

// Stands for "no neighbour yet" in the brute forces, and goes to distance as a limit that no
// finite distance exceeds.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tests fill this by position, so a new field belongs at the end, with a default, or the
// existing cases shift their meaning.
struct SetCase {
    const char* name;
    bool rows;      // rows of `length` values, else windows
    int64_t count;  // values (windows) or rows
    int length;
    int64_t zone;
    // Number of discords asked for. The motif set cases leave it at 0, since their limit is
    // maxMatches.
    int k;
    bool noise;          // steps of a walk rather than the walk
    int64_t period = 0;  // values repeat with this period: every object has an exact copy
    std::vector<std::pair<int64_t, int64_t>> copies = {};  // (from, to) value offsets
    // Value offsets, -1 for none: one NaN at nanAt, and a run of 3 * length equal values from
    // flatAt.
    int64_t nanAt = -1, flatAt = -1;
};

// Builds the values in layers, each overwriting the one before: walk or its steps, period, copies,
// NaN, flat run. A NaN or flat run placed inside a copy would therefore break that copy.
std::vector<double> valuesOf(const SetCase& c) {
    const int64_t n = c.count * (c.rows ? c.length : 1);
    // One value more than needed, because n steps take n + 1 points of the walk.
    const auto walk = testsupport::randomWalk(n + 1, 11);
    std::vector<double> v(n);
    for (int64_t k = 0; k < n; ++k)
        v[k] = c.noise ? walk[k + 1] - walk[k] : walk[k];
    // Runs forward so that values already replaced are carried on: with period 50, v[100] takes
    // v[50], which already equals v[0].
    for (int64_t k = c.period; c.period > 0 && k < n; ++k)
        v[k] = v[k - c.period];
    for (const auto& [from, to] : c.copies)
        for (int k = 0; k < c.length; ++k)
            v[to + k] = v[from + k];
    if (c.nanAt >= 0)
        v[c.nanAt] = std::numeric_limits<double>::quiet_NaN();
    // Three lengths, so that many whole windows are flat and not just one: with length 24 from
    // 800, values 800 to 871 are equal and the windows at 800 to 848 lie wholly inside.
    for (int k = 0; c.flatAt >= 0 && k < 3 * c.length; ++k)
        v[c.flatAt + k] = 1.5;
    return v;
}

motif::ObjectSet setOf(const SetCase& c, const std::vector<double>& v) {
    return c.rows ? motif::ObjectSet::rows(v.data(), c.count, c.length)
                  : motif::ObjectSet::windows(v.data(), c.count, c.length);
}

// Every object's nearest admissible neighbour from every pair, then the greedy picks.
std::vector<motif::Discord> bruteDiscords(const motif::ObjectSet& s, int k, int64_t zone) {
    // Statistics are computed once per object. One whose stats call returns false neither gets a
    // neighbour nor serves as one.
    std::vector<motif::WindowStats> st(s.positions);
    std::vector<char> ok(s.positions);
    for (int64_t p = 0; p < s.positions; ++p)
        ok[p] = s.stats(p, st[p]);
    std::vector<motif::Discord> all;
    for (int64_t p = 0; p < s.positions; ++p) {
        motif::Discord d{p, kInf, -1};
        for (int64_t q = 0; ok[p] && q < s.positions; ++q) {
            // admissible is given the smaller position first, while q runs on both sides of p.
            if (q == p || !ok[q] || !s.admissible(std::min(p, q), std::max(p, q)))
                continue;
            const double e = s.distance(p, st[p], q, st[q], kInf);
            // Strictly less, with q ascending, so that of equally near neighbours the smallest
            // position is kept.
            if (e < d.distance) {
                d.distance = e;
                d.neighbor = q;
            }
        }
        // An object with no admissible partner is still at infinity and is no discord. In
        // TooShort, 40 values give 17 windows of 24, none of them 24 apart, so the list stays
        // empty.
        if (d.distance < kInf)
            all.push_back(d);
    }
    // The list is in position order here, and the stable sort keeps it among equal distances, so
    // the smaller position is picked first.
    std::stable_sort(all.begin(), all.end(), [](const motif::Discord& x, const motif::Discord& y) {
        return x.distance > y.distance;
    });
    std::vector<motif::Discord> picks;
    for (const motif::Discord& d : all) {
        bool free = static_cast<int>(picks.size()) < k;
        for (const motif::Discord& p : picks)
            free &= std::abs(d.i - p.i) >= zone;
        // With a zone of 24, a pick at 100 rules out 123 but not 124.
        if (free)
            picks.push_back(d);
    }
    return picks;
}

TEST(Discords, MatchBruteForce) {
    const std::vector<SetCase> cases = {
        {"Walk", false, 3000, 32, 32, 3, false},
        {"Noise", false, 1200, 16, 16, 3, true},
        // Every window has an exact copy: all values tie at 0, the smallest positions win.
        {"Periodic", false, 600, 16, 16, 4, true, 50},
        {"CopiesTie", false, 1500, 24, 24, 3, false, 0, {{40, 700}, {40, 1100}}},
        {"NaNAndFlat", false, 1500, 24, 24, 3, false, 0, {}, 300, 800},
        {"ZoneBelowLength", false, 1500, 24, 5, 5, false},
        {"ZoneAboveLength", false, 1500, 24, 100, 5, true},
        // No two windows far enough apart to pair.
        {"TooShort", false, 40, 24, 24, 3, false},
        // Fewer discords qualify than asked for.
        {"FewerThanK", false, 150, 16, 16, 20, false},
        {"Rows", true, 400, 32, 1, 4, false, 0, {{32 * 3, 32 * 90}}, 32 * 7},
        {"RowsNoise", true, 300, 32, 1, 3, true, 0, {{32 * 5, 32 * 200}}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = valuesOf(c);
        const motif::ObjectSet s = setOf(c, v);
        // Distinct rows are at least 1 apart, so a zone of 1 drops no row.
        const std::vector<motif::Discord> want = bruteDiscords(s, c.k, c.rows ? 1 : c.zone);
        const std::string name = c.name;
        // Checks the cases themselves, so that one that no longer yields what its name promises
        // fails instead of passing on an empty or short list.
        const size_t expected = name == "TooShort"     ? 0
                                : name == "FewerThanK" ? want.size()
                                                       : static_cast<size_t>(c.k);
        EXPECT_EQ(want.size(), expected);
        // 150 values give 135 windows of 16, and at most 9 of them (0, 16, up to 128) can be 16
        // apart, so 20 cannot be reached.
        if (name == "FewerThanK") {
            EXPECT_GT(want.size(), 0u);
            EXPECT_LT(want.size(), static_cast<size_t>(c.k));
        }
        for (const motif::DiscordPath path :
             {motif::DiscordPath::kAuto, motif::DiscordPath::kPruned, motif::DiscordPath::kProfile})
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(path)) + " on " +
                             std::to_string(threads) + " threads");
                motif::Collector collector;
                motif::DiscordStats stats;
                const std::vector<motif::Discord> got = motif::findDiscords(
                    s, c.k, c.zone, collector, threads, motif::Team::solo(), &stats, path);
                // Stops here on a mismatch, since the loop below indexes got by the size of want.
                ASSERT_EQ(got.size(), want.size());
                for (size_t j = 0; j < want.size(); ++j) {
                    EXPECT_EQ(got[j].i, want[j].i) << "discord " << j;
                    // Bit for bit: both measure the pair the same way.
                    EXPECT_EQ(got[j].distance, want[j].distance) << "discord " << j;
                    EXPECT_EQ(got[j].neighbor, want[j].neighbor) << "discord " << j;
                }
                // Only a forced path has a known answer; kAuto may choose either one.
                if (path != motif::DiscordPath::kAuto) {
                    EXPECT_EQ(stats.viaProfile, path == motif::DiscordPath::kProfile);
                }
                // A walk's bounds prune: most candidates leave on their estimate.
                if (name == "Walk" && path != motif::DiscordPath::kProfile) {
                    // Reached for kAuto too, which must therefore choose the pruned search on this
                    // walk.
                    EXPECT_FALSE(stats.viaProfile);
                    EXPECT_GT(stats.probed * 2, stats.objects);
                }
            }
    }
}

// Sets too large for the brute force, large enough for every ring of ranks and the slab of the
// pruned search, against the profile (itself checked against a brute force).
TEST(Discords, LargeSetsMatchTheProfile) {
    const std::vector<SetCase> cases = {
        {"Walk", false, 60000, 32, 32, 5, false},
        {"Rows", true, 6000, 32, 1, 5, false},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = valuesOf(c);
        const motif::ObjectSet s = setOf(c, v);
        motif::Collector collector;
        // The reference takes the profile path and the runs below the pruned one, so the two
        // results come from different searches.
        const std::vector<motif::Discord> want =
            motif::findDiscords(s, c.k, c.zone, collector, 3, motif::Team::solo(), nullptr,
                                motif::DiscordPath::kProfile);
        ASSERT_EQ(want.size(), static_cast<size_t>(c.k));
        for (const int threads : {1, 3}) {
            motif::DiscordStats stats;
            const std::vector<motif::Discord> got =
                motif::findDiscords(s, c.k, c.zone, collector, threads, motif::Team::solo(), &stats,
                                    motif::DiscordPath::kPruned);
            ASSERT_EQ(got.size(), want.size());
            for (size_t j = 0; j < want.size(); ++j) {
                EXPECT_EQ(got[j].i, want[j].i) << "discord " << j;
                EXPECT_EQ(got[j].distance, want[j].distance) << "discord " << j;
                EXPECT_EQ(got[j].neighbor, want[j].neighbor) << "discord " << j;
            }
            // More than nine tenths of the objects must be abandoned, written in integers to avoid
            // a division. Correct discords alone would not show that pruning still works at this
            // size.
            EXPECT_GT(stats.abandoned * 10, stats.objects * 9);
        }
    }
}

// Every object's distance to the nearer of a and b, nearest first, kept greedily.
std::vector<motif::Match> bruteMatches(const motif::ObjectSet& s, int64_t a, int64_t b,
                                       double radius, int maxMatches, int64_t zone) {
    std::vector<motif::WindowStats> st(s.positions);
    std::vector<char> ok(s.positions);
    for (int64_t p = 0; p < s.positions; ++p)
        ok[p] = s.stats(p, st[p]);
    std::vector<motif::Match> all;
    // a and b are the motif itself, so they are not matches of their own.
    for (int64_t w = 0; w < s.positions; ++w)
        if (ok[w] && w != a && w != b) {
            const double d = std::min(s.distance(w, st[w], a, st[a], kInf),
                                      s.distance(w, st[w], b, st[b], kInf));
            // The radius is inclusive.
            if (d <= radius)
                all.push_back({w, d});
        }
    std::stable_sort(all.begin(), all.end(), [](const motif::Match& x, const motif::Match& y) {
        return x.distance < y.distance;
    });
    std::vector<motif::Match> kept;
    for (const motif::Match& m : all) {
        // Matches keep the zone from a and b as well as from each other. As the nearest come
        // first, a near match displaces the farther ones around it.
        bool free = static_cast<int>(kept.size()) < maxMatches && std::abs(m.i - a) >= zone &&
                    std::abs(m.i - b) >= zone;
        for (const motif::Match& k : kept)
            free &= std::abs(m.i - k.i) >= zone;
        if (free)
            kept.push_back(m);
    }
    return kept;
}

TEST(MotifSets, MatchBruteForce) {
    struct MatchCase {
        SetCase set;
        int64_t a, b;
        double radius;
        int maxMatches;
    };
    // With a limit of 1000 the radius and the zone decide what is kept; WalkFew, with a limit of
    // 3, tests the cut. The copies of window 40 and of row 3 lie at distance 0 from a, so they tie
    // and must come out by position.
    const std::vector<MatchCase> cases = {
        {{"Walk", false, 3000, 32, 32, 0, false}, 200, 1700, 4.0, 1000},
        {{"WalkFew", false, 3000, 32, 32, 0, false}, 200, 1700, 6.0, 3},
        {{"ZoneBelowLength", false, 3000, 32, 5, 0, false}, 200, 1700, 4.0, 1000},
        {{"CopiesNaN", false, 2000, 24, 24, 0, true, 0, {{40, 700}, {40, 1300}}, 900},
         40,
         500,
         5.5,
         1000},
        {{"Rows", true, 400, 32, 1, 0, false, 0, {{32 * 3, 32 * 90}, {32 * 3, 32 * 91}}},
         3,
         200,
         6.0,
         1000},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.set.name);
        const auto v = valuesOf(c.set);
        const motif::ObjectSet s = setOf(c.set, v);
        const std::vector<motif::Match> want =
            bruteMatches(s, c.a, c.b, c.radius, c.maxMatches, c.set.rows ? 1 : c.set.zone);
        // Keeps the comparison from passing on empty lists if the radius or the values change.
        EXPECT_GE(want.size(), 2u);
        for (const int threads : {1, 3}) {
            // The thread count is given at construction, so each count gets its own object and
            // must return the same matches.
            const motif::MotifSets sets(s, threads);
            const std::vector<motif::Match> got =
                sets.matches(c.a, c.b, c.radius, c.maxMatches, c.set.zone);
            ASSERT_EQ(got.size(), want.size());
            for (size_t j = 0; j < want.size(); ++j) {
                EXPECT_EQ(got[j].i, want[j].i) << "match " << j;
                EXPECT_EQ(got[j].distance, want[j].distance) << "match " << j;
            }
        }
    }
}

}  // namespace
