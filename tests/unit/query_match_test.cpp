// Queries by example: every window measured, and pruned by bound vectors (one query and a batch,
// one thread and several), against a brute force with accurate statistics; z-normalised and raw.
#include "motif/query_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "motif/object_set.h"
#include "support.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct MatchCase {
    const char* name;
    int64_t n;
    int length;
    bool noise = false;   // steps of a walk rather than the walk
    bool smooth = false;  // the sums of a walk: neighbouring windows nearly alike
    double offset = 0, scale = 1;
    int64_t queryAt = 0;   // the query: the window here, with `jitter` noise added
    double jitter = 0.05;  // 0: the window itself
    bool own = false;      // the query is the series' window at queryAt (its zone left out)
    int top = 10;
    int64_t exclusion = 0;  // 0: length
    double radius = -1;
    int maxMatches = 10;
    std::vector<int64_t> copies = {};  // the query's window copied here, scaled by 3 and shifted
    int64_t nanAt = -1, flatAt = -1;
    bool raw = false;      // raw distances of the stored values
    double levelStep = 0;  // each stretch of 700 values lifted by 0 to 3 of these, times scale
};

std::vector<double> seriesOf(const MatchCase& c) {
    const auto walk = testsupport::randomWalk(c.n + 1, 11);
    std::vector<double> v(c.n);
    double sum = 0;
    for (int64_t k = 0; k < c.n; ++k) {
        sum += walk[k];
        v[k] = c.offset + c.scale * (c.noise ? walk[k + 1] - walk[k] : c.smooth ? sum : walk[k]);
        v[k] += c.levelStep * c.scale * static_cast<double>((k / 700) % 4);
    }
    for (int64_t to : c.copies)
        for (int k = 0; k < c.length; ++k)
            v[to + k] = c.offset + 3 * (v[c.queryAt + k] - c.offset) + 7 * c.scale;
    if (c.nanAt >= 0)
        v[c.nanAt] = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; c.flatAt >= 0 && k < 3 * c.length; ++k)
        v[c.flatAt + k] = c.offset + 1.5;
    return v;
}

std::vector<double> queryOf(const MatchCase& c, const std::vector<double>& x, uint64_t seed) {
    const auto noise = testsupport::randomWalk(c.length + 1, seed);
    std::vector<double> q(x.begin() + c.queryAt, x.begin() + c.queryAt + c.length);
    for (int k = 0; k < c.length; ++k)
        q[k] += c.jitter * c.scale * (noise[k + 1] - noise[k]);
    return q;
}

// Nearest first (ties to the smaller location), each at least E from the ones before and from
// the query's own window (-1: none): a pick at a time over every window's distance.
std::vector<motif::QueryMatch> greedy(const std::vector<double>& d, int limit, int64_t E,
                                      double radius, int64_t own) {
    std::vector<motif::QueryMatch> out;
    for (const auto& [i, distance] : testsupport::greedyMatches(d, limit, E, radius, own))
        out.push_back({i, distance});
    return out;
}

// The raw distance of the `n` values at a and b in long double (NaN for a value that is not
// finite).
double rawDistance(const double* a, const double* b, int n) {
    long double sum = 0;
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(a[k]) || !std::isfinite(b[k]))
            return std::numeric_limits<double>::quiet_NaN();
        const long double d = static_cast<long double>(a[k]) - b[k];
        sum += d * d;
    }
    return static_cast<double>(std::sqrt(sum));
}

std::vector<motif::QueryMatch> bruteMatches(const std::vector<double>& x,
                                            const std::vector<double>& q, const MatchCase& c) {
    const auto zq = testsupport::normalized(q.data(), c.length);
    std::vector<double> d;
    const auto ws = testsupport::windows(x, c.length);
    for (size_t p = 0; p < ws.size(); ++p) {
        const double e = c.raw ? rawDistance(q.data(), x.data() + p, c.length)
                               : testsupport::exactDistance(zq, ws[p]);
        d.push_back(std::isnan(e) ? kInf : e);
    }
    return greedy(d, c.radius >= 0 ? c.maxMatches : c.top, c.exclusion > 0 ? c.exclusion : c.length,
                  c.radius, c.own ? c.queryAt : -1);
}

void expectSame(const std::vector<motif::QueryMatch>& got,
                const std::vector<motif::QueryMatch>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t r = 0; r < want.size(); ++r) {
        EXPECT_EQ(got[r].i, want[r].i) << what << " rank " << r + 1;
        EXPECT_NEAR(got[r].distance, want[r].distance, 1e-7 * (1 + want[r].distance))
            << what << " rank " << r + 1;
    }
}

TEST(QueryMatch, MatchesEqualABruteForceEveryWay) {
    const MatchCase cases[] = {
        {.name = "walk", .n = 6000, .length = 64, .queryAt = 1000},
        {.name = "walk, the query's own window",
         .n = 6000,
         .length = 64,
         .queryAt = 2500,
         .jitter = 0,
         .own = true,
         .top = 5},
        {.name = "smooth, wide neighbourhoods",
         .n = 8000,
         .length = 64,
         .smooth = true,
         .queryAt = 1000,
         .jitter = 2,
         .top = 12,
         .exclusion = 100},
        {.name = "noise", .n = 5000, .length = 32, .noise = true, .queryAt = 300},
        {.name = "planted scaled copies, exclusion 10",
         .n = 6000,
         .length = 50,
         .queryAt = 100,
         .jitter = 0,
         .top = 6,
         .exclusion = 10,
         .copies = {900, 3000, 5100}},
        {.name = "radius", .n = 6000, .length = 64, .queryAt = 4000, .radius = 6, .maxMatches = 25},
        {.name = "NaN and a flat stretch",
         .n = 6000,
         .length = 40,
         .queryAt = 10,
         .top = 8,
         .nanAt = 2000,
         .flatAt = 4000},
        {.name = "offset 1e15", .n = 5000, .length = 48, .offset = 1e15, .queryAt = 700},
        {.name = "steps of 1e-6 on 1e8",
         .n = 5000,
         .length = 48,
         .offset = 1e8,
         .scale = 1e-6,
         .queryAt = 3000,
         .copies = {100}},
        {.name = "more matches asked than there are",
         .n = 400,
         .length = 64,
         .queryAt = 30,
         .top = 50},
        {.name = "a series of one window", .n = 64, .length = 64, .queryAt = 0, .top = 3},
        // Raw: the stretches' levels part windows a z-normalised match would take.
        {.name = "raw, walk at levels",
         .n = 6000,
         .length = 64,
         .queryAt = 1000,
         .raw = true,
         .levelStep = 25},
        {.name = "raw, the query's own window, exclusion 10",
         .n = 6000,
         .length = 64,
         .queryAt = 2500,
         .jitter = 0,
         .own = true,
         .top = 5,
         .exclusion = 10,
         .raw = true,
         .levelStep = 25},
        {.name = "raw, radius",
         .n = 6000,
         .length = 64,
         .queryAt = 4000,
         .radius = 12,
         .maxMatches = 25,
         .raw = true,
         .levelStep = 25},
        {.name = "raw, NaN and a flat stretch",
         .n = 6000,
         .length = 40,
         .queryAt = 3990,
         .top = 8,
         .nanAt = 2000,
         .flatAt = 4000,
         .raw = true},
        {.name = "raw, a flat query",
         .n = 6000,
         .length = 40,
         .queryAt = 4010,
         .jitter = 0,
         .top = 4,
         .exclusion = 5,
         .flatAt = 4000,
         .raw = true},
        {.name = "raw, offset 1e15",
         .n = 5000,
         .length = 48,
         .offset = 1e15,
         .queryAt = 700,
         .raw = true,
         .levelStep = 10},
        {.name = "raw, steps of 1e-6 on 1e8",
         .n = 5000,
         .length = 48,
         .offset = 1e8,
         .scale = 1e-6,
         .queryAt = 3000,
         .raw = true,
         .levelStep = 10},
        {.name = "raw, values near 1e142: too wide for float bounds",
         .n = 3000,
         .length = 32,
         .scale = 1e140,
         .queryAt = 900,
         .raw = true},
    };
    for (const MatchCase& c : cases) {
        const std::vector<double> x = seriesOf(c);
        motif::MatchOptions o{.top = c.top,
                              .radius = c.radius,
                              .maxMatches = c.maxMatches,
                              .exclusion = c.exclusion > 0 ? c.exclusion : c.length,
                              .own = c.own ? c.queryAt : -1};
        std::vector<motif::Query> qs(3);
        std::vector<std::vector<motif::QueryMatch>> want;
        for (size_t k = 0; k < qs.size(); ++k) {
            const std::vector<double> q = queryOf(c, x, 5 + k);
            ASSERT_TRUE(motif::prepareQuery(q.data(), c.length, qs[k], c.raw)) << c.name;
            want.push_back(bruteMatches(x, q, c));
        }
        if (c.levelStep > 0 && !c.own) {
            // Where raw and z-normalised matches differ.
            MatchCase other = c;
            other.raw = !c.raw;
            EXPECT_NE(bruteMatches(x, queryOf(c, x, 5), other), want[0]) << c.name;
        }
        motif::MatchWindows w{x.data(), c.n, c.length, nullptr};
        w.raw = c.raw;
        if (c.raw)
            motif::rawFrame(w);
        std::vector<float> bounds(static_cast<size_t>(motif::matchBoundFloats(w.positions())));
        motif::windowBounds(w, 0, w.positions(), bounds.data(), 3);
        for (int threads : {1, 4}) {
            const std::string what = std::string(c.name) + ", threads " + std::to_string(threads);
            for (size_t k = 0; k < qs.size(); ++k) {
                const auto profile = motif::distanceProfile(qs[k], w, threads);
                expectSame(motif::matchesOfProfile(profile, o), want[k], what + ", every window");
                motif::MatchStats st;
                expectSame(motif::matchQuery(qs[k], w, o, threads, st), want[k],
                           what + ", estimates");
            }
            motif::MatchWindows pruned = w;
            pruned.vec = bounds.data();
            motif::MatchStats stats;
            const auto one = motif::matchQueries({qs[0]}, pruned, o, threads, stats);
            expectSame(one[0], want[0], what + ", pruned");
            const auto batch = motif::matchQueries(qs, pruned, o, threads, stats);
            for (size_t k = 0; k < qs.size(); ++k)
                expectSame(batch[k], want[k], what + ", pruned batch, query " + std::to_string(k));
            // A batch large enough for bound vectors made of the windows and the queries.
            std::vector<motif::Query> many;
            for (int k = 0; k < 24; ++k)
                many.push_back(qs[k % 3]);
            const auto found = motif::findMatches(many, w, o, threads, stats);
            for (size_t k = 0; k < many.size(); k += 7)
                expectSame(found[k], want[k % 3], what + ", found, query " + std::to_string(k));
        }
    }
}

TEST(QueryMatch, DistanceProfileIsEveryWindowsDistance) {
    std::vector<double> x = testsupport::randomWalk(3000, 4);
    for (int k = 0; k < 80; ++k)
        x[1000 + k] = 2.0;  // flat: no shape
    x[1500] = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 70; ++k)
        x[2000 + k] = 1e300 * (1 + 0.01 * k * (k % 3));  // near the end of the double range
    for (int k = 0; k < 90; ++k)
        x[2500 + k] = 1e15 + x[2500 + k];  // a large offset
    const std::vector<double> q(x.begin() + 200, x.begin() + 264);
    const auto zq = testsupport::normalized(q.data(), 64);
    const auto ws = testsupport::windows(x, 64);
    for (const bool raw : {false, true}) {
        motif::Query query;
        ASSERT_TRUE(motif::prepareQuery(q.data(), 64, query, raw));
        motif::MatchWindows w{x.data(), 3000, 64, nullptr};
        w.raw = raw;
        const auto d = motif::distanceProfile(query, w, 2);
        ASSERT_EQ(d.size(), ws.size());
        for (size_t p = 0; p < ws.size(); ++p) {
            // The very number the exact distance of the pair gives, as a match reports it.
            motif::WindowStats s;
            bool object = motif::windowStats(x.data() + p, 64, s);
            if (raw) {
                s = motif::WindowStats{};  // identity: the stored values
                object = std::isfinite(rawDistance(x.data() + p, x.data() + p, 64));
            }
            const double exact =
                object ? motif::objectDistance(q.data(), query.stats, x.data() + p, s, 64, kInf)
                       : kInf;
            EXPECT_EQ(d[p], exact) << p << (raw ? " raw" : "");
            const double e = raw ? rawDistance(q.data(), x.data() + p, 64)
                                 : testsupport::exactDistance(zq, ws[p]);
            // No object; or, raw, a square of the distance beyond the double range.
            if (std::isnan(e) || (raw && !(e * e < std::numeric_limits<double>::max()))) {
                EXPECT_EQ(d[p], kInf) << p;
            } else {
                EXPECT_NEAR(d[p], e, 1e-9 * (raw ? 1 + e : 1)) << p << (raw ? " raw" : "");
            }
        }
        EXPECT_EQ(d[200], 0.0);
        if (raw) {
            EXPECT_LT(d[1000], kInf);  // a flat window is one
        }
    }
}

// Valleys of 2E - 1 windows, each lower all over than the next one's least: the picks of top K
// reach below (K - 1)(2E - 1) windows nearer than the last pick, and no fewer.
TEST(QueryMatch, ThePicksReachAsFarAsValleysOfNearWindowsPush) {
    for (const int64_t E : {1, 3, 10})
        for (const int top : {1, 2, 5}) {
            std::vector<double> d(static_cast<size_t>(8 * (2 * E + 3)), 100.0);
            for (int j = 0; j < 7; ++j) {
                const int64_t centre = j * (2 * E + 3) + E - 1;
                for (int64_t p = centre - E + 1; p <= centre + E - 1; ++p)
                    d[p] = j + 0.5 * std::llabs(p - centre) / E;
            }
            d[2] = kInf;  // no shape
            const motif::MatchOptions o{.top = top, .exclusion = E};
            expectSame(motif::matchesOfProfile(d, o), greedy(d, top, E, -1, -1),
                       "E " + std::to_string(E) + ", top " + std::to_string(top));
        }
}

TEST(QueryMatch, AQueryWithoutShapeIsRefused) {
    const std::vector<double> flat(32, 4.0);
    std::vector<double> withNaN(32, 1.0);
    withNaN[3] = 2;
    withNaN[7] = std::numeric_limits<double>::quiet_NaN();
    motif::Query q;
    EXPECT_FALSE(motif::prepareQuery(flat.data(), 32, q));
    EXPECT_FALSE(motif::prepareQuery(withNaN.data(), 32, q));
    // Raw, a flat query is one; a value that is not finite still is not.
    EXPECT_TRUE(motif::prepareQuery(flat.data(), 32, q, true));
    EXPECT_FALSE(motif::prepareQuery(withNaN.data(), 32, q, true));
}

}  // namespace
